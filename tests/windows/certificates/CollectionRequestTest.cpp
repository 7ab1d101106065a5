#include <gtest/gtest.h>

#include "windows/certificates/CollectionRequest.h"

namespace {

TEST(DelimiterSearchTest, FindsADelimiterThatArrivesInParts) {
    DelimiterSearch search("\r\n\r\n");
    QByteArray buffer = "HTTP/1.1 200 OK\r\n";
    EXPECT_EQ(search.Find(buffer), -1);
    buffer += "Content-Length: 0\r";
    EXPECT_EQ(search.Find(buffer), -1);
    buffer += "\n\r";
    EXPECT_EQ(search.Find(buffer), -1);
    buffer += "\nbody";
    EXPECT_EQ(search.Find(buffer), buffer.indexOf("\r\n\r\n"));
    // Asked again, it gives the same place.
    EXPECT_EQ(search.Find(buffer), buffer.indexOf("\r\n\r\n"));
}

// Bytes searched once are not searched again: a delimiter put where the search
// has already looked is not seen (no server can do that; it shows that the
// work stays in proportion to what arrived), until the search restarts.
TEST(DelimiterSearchTest, LooksOnlyAtWhatArrivedSinceTheLastSearch) {
    DelimiterSearch search("\r\n\r\n");
    QByteArray buffer(1000, 'a');
    EXPECT_EQ(search.Find(buffer), -1);
    buffer.replace(0, 4, "\r\n\r\n");
    buffer += "bbbb";
    EXPECT_EQ(search.Find(buffer), -1);

    search.Restart();
    EXPECT_EQ(search.Find(buffer), 0);
}

TEST(DelimiterSearchTest, RestartsAfterTheBufferLostItsFront) {
    DelimiterSearch search("\r\n");
    QByteArray buffer = "5\r\nhello\r\n";
    ASSERT_EQ(search.Find(buffer), 1);
    buffer.remove(0, 3);
    search.Restart();
    EXPECT_EQ(search.Find(buffer), 5);
}

}  // namespace
