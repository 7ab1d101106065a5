// The benchmark program: a QApplication on the offscreen platform, so that the
// window benchmarks run real windows without a screen.
#include <benchmark/benchmark.h>
#include <QApplication>

#include "platform/crypto/TrustedRoots.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    TrustedRoots::Disable();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
