/*
 * Program entry point; App::Main takes the arguments and gives the exit code.
 */
#include "app/App.h"

int main(int argc, char** argv) {
    return App::Main(argc, argv);
}
