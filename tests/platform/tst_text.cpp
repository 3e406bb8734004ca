// Upper case and comparisons ignoring case: Unicode for UTF-8, other bytes untouched.
#include "platform/Collation.h"
#include "platform/LastError.h"
#include "platform/Text.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace platform;

// Five of these tests are driven by tables: a slot whose name ends in _data fills rows, and Qt
// Test runs the slot of the same name once for each row, fetching columns by name and type. Texts
// travel as QByteArray rather than QString, because a QString would replace the malformed bytes
// that many rows are about. Conversions to std::string happen just at the calls.
class TestText : public QObject {
    Q_OBJECT
private slots:
    void charUpper_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("ascii") << QByteArray("c:\\data\\Music") << QByteArray("C:\\DATA\\MUSIC");
        QTest::newRow("umlaut") << QByteArray("\xc3\xa4rger") << QByteArray("\xc3\x84RGER");
        // The full Unicode upper case of sharp s is "SS", two characters; the mapping expected
        // here works one character at a time, so it stays. The literal is split because a hex
        // escape swallows every hex digit after it: "\x9fe" would be read as one escape.
        QTest::newRow("sharp s stays one character") << QByteArray("stra\xc3\x9f" "e") << QByteArray("STRA\xc3\x9f" "E");
        QTest::newRow("dotless i shrinks") << QByteArray("\xc4\xb1x") << QByteArray("IX");
        QTest::newRow("cyrillic") << QByteArray("\xd0\xbc\xd1\x83\xd0\xb7") << QByteArray("\xd0\x9c\xd0\xa3\xd0\x97");
        // 0xE9 and 0xE4 could open a three-byte sequence, but a blank and an "r" follow instead of
        // continuation bytes. Each is then passed through alone, and the ASCII letters around it
        // are still raised.
        QTest::newRow("latin-1 bytes untouched") << QByteArray("caf\xe9 b\xe4r") << QByteArray("CAF\xe9 B\xe4R");
        QTest::newRow("truncated sequence untouched") << QByteArray("ab\xc3") << QByteArray("AB\xc3");
        QTest::newRow("overlong form untouched") << QByteArray("\xc0\xaf" "a") << QByteArray("\xc0\xaf" "A");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void charUpper()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        QCOMPARE(QByteArray::fromStdString(CharUpper(in.toStdString())), out);
        std::string buffer = in.toStdString();
        // The return value is the length after conversion, 2 and not 3 for the dotless i row, and
        // the buffer itself has to end up with that size.
        QCOMPARE(CharUpperBuffA(buffer), uint32_t(out.size()));
        QCOMPARE(QByteArray::fromStdString(buffer), out);
    }

    void cutText_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<int>("max");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("fits") << QByteArray("abc") << 3 << QByteArray("abc");
        QTest::newRow("ascii") << QByteArray("abcdef") << 4 << QByteArray("abcd");
        // The limit counts bytes. A cut at 3 would fall between the two bytes of the umlaut, which
        // sit at offsets 2 and 3, so it moves back to 2.
        QTest::newRow("before a two-byte character") << QByteArray("ab\xc3\xa4") << 3 << QByteArray("ab");
        QTest::newRow("after a two-byte character") << QByteArray("ab\xc3\xa4x") << 4 << QByteArray("ab\xc3\xa4");
        // Three bytes would keep "a" and half of a four-byte character; the cut goes back over
        // both of those bytes to 1.
        QTest::newRow("inside a four-byte character") << QByteArray("a\xf0\x9f\x8e\xb5") << 3 << QByteArray("a");
        QTest::newRow("latin-1 bytes cut anywhere") << QByteArray("caf\xe9\xe9") << 4 << QByteArray("caf\xe9");
        // These continuation bytes belong to no character, so there is nothing to keep whole.
        // Stepping back over them until a lead byte turns up would lose the 0x80 that fits the
        // limit.
        QTest::newRow("stray continuation bytes") << QByteArray("a\x80\x80\x80") << 2 << QByteArray("a\x80");
        QTest::newRow("zero") << QByteArray("abc") << 0 << QByteArray();
    }
    void cutText()
    {
        QFETCH(QByteArray, in);
        QFETCH(int, max);
        QFETCH(QByteArray, out);
        QCOMPARE(QByteArray::fromStdString(CutText(in.toStdString(), size_t(max))), out);
    }

    // As `ls -b` shows names: nothing that reaches a terminal can steer it.
    void terminalSafe_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("plain, spaces and other scripts kept") << QByteArray("a b \xc3\xa4 \xf0\x9f\x8e\xb5.mp3")
                                                            << QByteArray("a b \xc3\xa4 \xf0\x9f\x8e\xb5.mp3");
        QTest::newRow("an escape sequence") << QByteArray("\x1b]0;owned\x07\x1b[2J.mp3")
                                            << QByteArray("\\033]0;owned\\a\\033[2J.mp3");
        QTest::newRow("C escapes") << QByteArray("\t\n\v\f\r\b") << QByteArray("\\t\\n\\v\\f\\r\\b");
        // Octal escapes have three digits even for small values, so a digit that follows in the
        // name cannot be taken for part of the escape.
        QTest::newRow("other controls and DEL") << QByteArray("\x01\x1f\x7f") << QByteArray("\\001\\037\\177");
        // A real backslash is doubled; otherwise a name holding a backslash and an "n" would look
        // the same as one holding a line feed.
        QTest::newRow("a backslash") << QByteArray("a\\nb") << QByteArray("a\\\\nb");
        // C2 9B is well-formed UTF-8 for U+009B, which terminals may take as the start of a
        // control sequence. Validity is therefore not enough to keep a character: its two bytes
        // are escaped one by one.
        QTest::newRow("C1 controls as their bytes") << QByteArray("\xc2\x9b" "31m\xc2\x85")
                                                    << QByteArray("\\302\\23331m\\302\\205");
        QTest::newRow("bytes that are not UTF-8") << QByteArray("caf\xe9\xff") << QByteArray("caf\\351\\377");
    }
    // One table serves both functions. The expected line is the expected name with each doubled
    // backslash turned back into one, worked out on a copy because replace() changes the array it
    // is called on.
    void terminalSafe()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        QCOMPARE(QByteArray::fromStdString(TerminalSafe(in.toStdString())), out);
        // In a line of drive paths only the backslashes stay as they are.
        QCOMPARE(QByteArray::fromStdString(TerminalSafeLine(in.toStdString())), QByteArray(out).replace("\\\\", "\\"));
    }

    void validUtf8()
    {
        QVERIFY(IsValidUtf8("abc \xc3\xa4 \xf0\x9f\x8e\xb5"));
        QVERIFY(!IsValidUtf8("caf\xe9"));
        // By its bits alone, ED A0 80 would decode to U+D800.
        QVERIFY(!IsValidUtf8("\xed\xa0\x80"));  // a surrogate
        QVERIFY(!IsValidUtf8("\xf4\x90\x80\x80")); // above U+10FFFF
    }

    void appendUtf8_data()
    {
        QTest::addColumn<uint>("cp");
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("ASCII") << 0x41u << QByteArray("A");
        QTest::newRow("two bytes") << 0xE4u << QByteArray("\xc3\xa4");
        QTest::newRow("three bytes") << 0x20ACu << QByteArray("\xe2\x82\xac");
        QTest::newRow("four bytes") << 0x1F3B5u << QByteArray("\xf0\x9f\x8e\xb5");
        // EF BF BD is U+FFFD, the replacement character, expected for values that UTF-8 cannot
        // carry.
        QTest::newRow("a lone high surrogate") << 0xD800u << QByteArray("\xef\xbf\xbd");
        QTest::newRow("a lone low surrogate") << 0xDFFFu << QByteArray("\xef\xbf\xbd");
        QTest::newRow("beyond U+10FFFF") << 0x110000u << QByteArray("\xef\xbf\xbd");
    }

    // What comes out is well-formed UTF-8 whatever a tag's UTF-16 held.
    void appendUtf8()
    {
        QFETCH(uint, cp);
        QFETCH(QByteArray, utf8);
        // The string starts with a byte of its own, so the comparison also shows that the function
        // appends and does not overwrite.
        std::string out = "x";
        AppendUtf8(out, char32_t(cp));
        QCOMPARE(QByteArray::fromStdString(out), "x" + utf8);
        QVERIFY(IsValidUtf8(out));
    }

    void lstrcmpi_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("case only") << QByteArray("C:\\Data\\Music\\") << QByteArray("C:\\DATA\\MUSIC\\") << 0;
        QTest::newRow("umlaut case") << QByteArray("\xc3\xa4") << QByteArray("\xc3\x84") << 0;
        // By plain byte value "B" (0x42) sorts before "a" (0x61); with case ignored the order is
        // the other way round.
        QTest::newRow("apple before Banana") << QByteArray("apple") << QByteArray("Banana") << -1;
        QTest::newRow("cherry after Banana") << QByteArray("cherry") << QByteArray("Banana") << 1;
        QTest::newRow("prefix first") << QByteArray("C:\\DATA\\") << QByteArray("C:\\DATA\\MUSIC\\") << -1;
        QTest::newRow("other bytes differ") << QByteArray("a\xe9") << QByteArray("a\xe8") << 1;
        QTest::newRow("other bytes equal") << QByteArray("a\xe9") << QByteArray("A\xe9") << 0;
    }
    void lstrcmpi()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(int, sign);
        const int c = lstrcmpiA(a.toStdString(), b.toStdString());
        // Just the sign of lstrcmpiA counts, so it is reduced to -1, 0 or 1. The swapped call must
        // give the opposite sign, or sorting with it would be unreliable.
        QCOMPARE((c > 0) - (c < 0), sign);
        const int r = lstrcmpiA(b.toStdString(), a.toStdString());
        QCOMPARE((r > 0) - (r < 0), -sign);
        QCOMPARE(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.toStdString(), -1, b.toStdString(), -1),
                 sign < 0 ? CSTR_LESS_THAN : (sign == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN));
        const CaseInsensitiveKey ka(a.toStdString());
        const CaseInsensitiveKey kb(b.toStdString());
        // Here the result is compared without reducing it: Compare() has to return exactly -1, 0
        // or 1.
        QCOMPARE(ka.Compare(kb), sign);
        QCOMPARE(kb.Compare(ka), -sign);
    }

    void sortIgnoringCase()
    {
        std::vector<std::string> names = {"cherry", "Banana", "apple", "\xc3\x84pfel", "banana", "x\xff", "X\xfe"};
        // std::sort needs a strict order, so equal names must yield false both ways. "Banana" and
        // "banana" are equal here and may land in either order, which is why no check relates
        // them.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_LESS_THAN;
        });
        const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
        QVERIFY(at("apple") < at("Banana"));
        QVERIFY(at("Banana") < at("cherry"));
        QVERIFY(at("banana") < at("cherry"));
        QVERIFY(at("cherry") < at("X\xfe"));
        QVERIFY(at("X\xfe") < at("x\xff"));
    }

    void compareStringLengthsAndFlags()
    {
        // A count of 5 leaves "MUSIC" of the first text, while -1 takes the second one whole.
        QCOMPARE(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "MUSICxyz", 5, "music", -1), CSTR_EQUAL);
        // With -1 the text ends at its first NUL even though the view is longer: "ab" remains of
        // five bytes.
        QCOMPARE(CompareStringA(LOCALE_USER_DEFAULT, 0, std::string_view("ab\0cd", 5), -1, "ab", -1), CSTR_EQUAL);
        QCOMPARE(CompareStringA(LOCALE_USER_DEFAULT, 0, "a", -1, "A", -1) == CSTR_EQUAL, false);
        // Cleared first, so that the code read afterwards must come from the refused call.
        SetLastError(0);
        // A flag that is not accepted gives 0, which is none of the three comparison results.
        // Callers can thus tell failure from "less than".
        QCOMPARE(CompareStringA(LOCALE_USER_DEFAULT, 0x100, "a", -1, "a", -1), 0);
        QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
    }
};

QTEST_MAIN(TestText)
#include "tst_text.moc"
