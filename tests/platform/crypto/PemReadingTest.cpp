#include "platform/crypto/OpenSslSupport.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <functional>
#include <ostream>
#include <vector>

using namespace testsupport;

namespace {

// One block as a reader gives it.
struct Block {
    QByteArray name;
    QByteArray header;
    QByteArray data;
    bool operator==(const Block&) const = default;
};

void PrintTo(const Block& block, std::ostream* out) {
    *out << block.name.toStdString() << " (" << block.data.size() << " bytes)";
}

// The blocks OpenSSL's own PEM reader gives, in order, until it finds no further begin line.
std::vector<Block> ReadByOpenSsl(const QByteArray& text) {
    std::vector<Block> blocks;
    BIO* bio = BIO_new_mem_buf(text.constData(), static_cast<int>(text.size()));
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
            break;
        }
        blocks.push_back({name, header, QByteArray(reinterpret_cast<const char*>(data), length)});
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    BIO_free(bio);
    ERR_clear_error();
    return blocks;
}

std::vector<Block> Scanned(const openssl_support::PemScan& scan) {
    std::vector<Block> blocks;
    for (const auto& block : scan.blocks) {
        blocks.push_back({block.name, block.header, block.data});
    }
    return blocks;
}

// A PEM text, and the same text without its damaged blocks: the scanner reads from the first what
// OpenSSL's reader reads from the second.
struct PemCase {
    const char* name;
    std::function<QByteArray()> text;
    std::function<QByteArray()> intact;  // null: the text itself
    std::size_t damaged = 0;
    std::size_t blocks = 0;  // how many blocks both read
};

using testsupport::PrintTo;

const QByteArray kByteOrderMark = "\xEF\xBB\xBF";

QByteArray Cert() {
    return TestPki::Get().ecLeaf.certPem.toLatin1();
}
QByteArray OtherCert() {
    return TestPki::Get().intermediate.certPem.toLatin1();
}
QByteArray Key() {
    return TestPki::Get().ecLeaf.keyPem.toLatin1();
}
QByteArray EncryptedTraditionalKey() {
    return TestPki::Get().encryptedTraditionalKeyPem.toLatin1();
}

// The text with `tail` after each begin and end line.
QByteArray WithAfterMarkers(QByteArray text, const QByteArray& tail) {
    QByteArray out;
    for (const QByteArray& line : text.split('\n')) {
        out += line;
        if (line.startsWith("-----")) {
            out += tail;
        }
        out += '\n';
    }
    out.chop(1);
    return out;
}

const PemCase kCases[] = {
    // Editors on other desktops save UTF-8 with a byte-order mark.
    {"ByteOrderMark", [] { return kByteOrderMark + Cert() + Key(); }, nullptr, 0, 2},
    // Two such files joined: each block's first line carries one.
    {"ByteOrderMarkOfEachJoinedFile", [] { return kByteOrderMark + Cert() + kByteOrderMark + Key(); },
     nullptr, 0, 2},
    // OpenSSL looks for the mark only on the first line it reads, so it takes this one for text.
    {"ByteOrderMarkAfterABlankLine", [] { return Cert() + "\n" + kByteOrderMark + Key(); }, nullptr, 0, 1},
    // What "openssl pkcs12 -nodes" and others print around the blocks.
    {"TextBeforeAndBetween",
     [] {
         return "Bag Attributes\n    friendlyName: ec\nsubject=CN = ec.dravon.example\n\n" + Cert() +
                "Key Attributes: <No Attributes>\n" + Key() + "trailing words";
     },
     nullptr, 0, 2},
    {"WindowsLineEnds", [] { return QByteArray(Cert() + Key()).replace("\n", "\r\n"); }, nullptr, 0, 2},
    {"TrailingBlanksOnBeginAndEndLines", [] { return WithAfterMarkers(Cert() + Key(), " \t "); }, nullptr, 0,
     2},
    // Every byte OpenSSL takes for a blank at a line's end: controls, and on most systems 0x80 and up.
    {"TrailingBytesOpenSslStrips", [] { return WithAfterMarkers(Cert() + Key(), "\f\v\xA0\xC2"); }, nullptr,
     0, 2},
    {"LeadingBlankOnTheBeginLine", [] { return " " + Cert() + Key(); }, nullptr, 0, 1},
    {"HeadersOfAnEncryptedKey", [] { return EncryptedTraditionalKey() + Cert(); }, nullptr, 0, 2},
    // The damage the scanner is for: a block cut off before its end line, between two good ones.
    {"DamagedBlockBetween",
     [] {
         const QByteArray other = OtherCert();
         return Cert() + other.left(other.indexOf('\n', other.size() / 2) + 1) + Key();
     },
     [] { return Cert() + Key(); }, 1, 2},
    {"DamagedBlockAfterAByteOrderMark",
     [] {
         return kByteOrderMark + "-----BEGIN CERTIFICATE-----\nMIIB!!\n-----END CERTIFICATE-----\n" + Key();
     },
     [] { return Key(); }, 1, 1},
};

class PemReadingTest : public testing::TestWithParam<PemCase> {};

TEST_P(PemReadingTest, ReadsWhatOpenSslsReaderReads) {
    const PemCase& c = GetParam();
    const QByteArray text = c.text();
    const std::vector<Block> expected = ReadByOpenSsl(c.intact ? c.intact() : text);
    ASSERT_EQ(expected.size(), c.blocks);

    const openssl_support::PemScan scan = openssl_support::ScanPemBlocks(text);

    EXPECT_EQ(Scanned(scan), expected);
    EXPECT_EQ(scan.damaged, c.damaged);
}

INSTANTIATE_TEST_SUITE_P(Texts, PemReadingTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PemCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
