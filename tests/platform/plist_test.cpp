// Property lists, checked against python3's plistlib as an independent
// writer and reader of both formats.
#include "platform/plist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include "platform/file.h"
#include "platform/plist_internal.h"
#include "tests/support/scratch.h"

namespace kit::plist {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Failures show values in their XML form, and a reader's error by its words.
void PrintTo(const Value& value, std::ostream* out) { *out << "\n" << toXML(value); }
// Lets a ReadError follow `<<` in an assertion, so a failed read prints only its message text.
std::ostream& operator<<(std::ostream& out, const ReadError& error) { return out << error.message; }

namespace {

// The peer's sample, built the same way on both sides.
constexpr char kPeer[] = R"PY(
import datetime, plistlib, sys

def sample():
    return {
        "text": "plain",
        "unicode": "Grüße, 日本語, 🎉",
        "markup": "a < b && c > d",
        "empty": "",
        "zero": 0, "negative": -42, "max": 2**63 - 1, "min": -2**63, "wide": 2**32 + 5,
        "real": 0.1, "huge": -1.5e300, "subnormal": 5e-324, "whole": 3.0,
        "yes": True, "no": False,
        "epoch": datetime.datetime(2001, 1, 1),
        "unix": datetime.datetime(1970, 1, 1, 0, 0, 1),
        "later": datetime.datetime(2038, 1, 19, 3, 14, 8),
        "bytes": bytes(range(256)),
        "nobytes": b"",
        "emptydict": {},
        "emptyarray": [],
        "nested": {"list": [1, "two", [3.5, {"deep": True}]], "inner": {"k": "v"}},
    }

what, path = sys.argv[1], sys.argv[2]
if what == "write":
    with open(path + ".xml", "wb") as f:
        plistlib.dump(sample(), f, fmt=plistlib.FMT_XML, sort_keys=False)
    with open(path + ".bplist", "wb") as f:
        plistlib.dump(sample(), f, fmt=plistlib.FMT_BINARY, sort_keys=False)
elif what == "check":
    expected = sample()
    expected["cr"] = "one\r\ntwo\r"
    with open(path, "rb") as f:
        got = plistlib.load(f)
    if got != expected:
        print("differs:", {k: got.get(k) for k in expected if got.get(k) != expected[k]})
        sys.exit(1)
elif what == "binary":
    values = {"wide": {"n": 2**63}, "uid": {"u": plistlib.UID(7)},
              "nul": {"k": "c\0d"}, "nulkey": {"\u00e9\0": 1}}
    deep = []
    for _ in range(600):
        deep = [deep]
    values["deep"] = deep
    for name, value in values.items():
        with open(path + "." + name, "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_BINARY)
elif what in ("cases", "check-cases"):
    # Values of every width and range, each in its own binary document;
    # "check-cases" compares what came back as PATH.NAME.back.
    D = datetime.datetime
    cases = {
        "dates": [D(1, 1, 1), D(1900, 1, 1), D(1932, 12, 13, 20, 45, 51),
                  D(1969, 12, 31, 23, 59, 59, 250000), D(2001, 1, 1),
                  D(2024, 5, 1, 12, 0, 0, 500000), D(2024, 5, 1, 12, 0, 0, 123456),
                  D(2069, 1, 19, 3, 14, 8), D(4001, 1, 1), D(9999, 12, 31, 23, 59, 59)],
        "integers": [0, 255, 256, 65535, 65536, 2**32 - 1, 2**32, -1, -2**63, 2**63 - 1,
                     2**63, 2**64 - 1],
        "texts": {"": "", "nul": "c\0d", "\0": "key", "bell": "\x07\x1b", "long": "x" * 300,
                  "accents": "\u00e9" * 20, "emoji": "\U0001F389", "noncharacter": "\ufffe"},
        "uids": [plistlib.UID(0), plistlib.UID(7), plistlib.UID(2**16), plistlib.UID(2**64 - 1)],
        # A dictionary that looks like a UID's XML form is a dictionary.
        "uidlike": [{"CF$UID": 5}, plistlib.UID(5), {"CF$UID": plistlib.UID(5)},
                    {"a": [{"CF$UID": 0}, plistlib.UID(0)]}, {"CF$UID": 5, "x": 1}],
        "wide": {"list": list(range(1000)), "bytes": bytes(70000), "keys": {str(i): i for i in range(300)}},
    }
    for name, value in cases.items():
        if what == "cases":
            with open(path + "." + name, "wb") as f:
                plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
            continue
        with open(path + "." + name + ".back", "rb") as f:
            got = plistlib.load(f)
        if got != value:
            print(name, "differs:", repr(got)[:300])
            sys.exit(1)
elif what == "reused":
    # One text of a megabyte, one data and one dictionary, each used 255 times.
    text, blob, common = "t" * (1 << 20), bytes(1000), {"k": "v", "n": [1, 2]}
    with open(path, "wb") as f:
        plistlib.dump([{"text": text, "blob": blob, "common": common} for _ in range(255)], f,
                      fmt=plistlib.FMT_BINARY, sort_keys=False)
elif what == "large":
    # Large texts and data, used again as values and as a key.
    wide, ascii, blob = "\u65e5\u672c" * 600000, "a" * (3 << 20), bytes(range(256)) * 12000
    with open(path, "wb") as f:
        plistlib.dump({"wide": wide, "list": [wide, ascii, blob, blob], "inner": {wide: "key"},
                       "ascii": ascii}, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
elif what in ("random", "check-random"):
    # Random documents of every kind of value, the same ones for a seed;
    # "check-random" compares each PATH.N.back with its document.
    import random
    rng = random.Random(20240501)
    def text():
        alphabet = "abcXYZ09 <&>\t\n$\u00e9\u65e5\U0001F389\0"
        return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 20)))
    def value(depth):
        kind = rng.randrange(12 if depth < 4 else 8)
        if kind == 0: return text()
        if kind == 1: return rng.choice([0, 1, -1, 255, 2**31, -2**63, 2**63 - 1, 2**64 - 1,
                                         rng.randrange(-2**63, 2**64)])
        if kind == 2: return rng.choice([0.0, -0.0, 0.5, 1e300, -2.5e-300, rng.random()])
        if kind == 3: return rng.random() < 0.5
        if kind == 4: return datetime.datetime(rng.randrange(1, 9999), rng.randrange(1, 13),
                                               rng.randrange(1, 29), rng.randrange(24))
        if kind == 5: return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 40)))
        if kind in (6, 7): return plistlib.UID(rng.choice([0, 5, 255, 2**32, 2**64 - 1]))
        if kind in (8, 9):
            return [value(depth + 1) for _ in range(rng.randrange(0, 5))]
        d = {text(): value(depth + 1) for _ in range(rng.randrange(0, 5))}
        if rng.random() < 0.3:
            d = {"CF$UID": rng.choice([5, 0, plistlib.UID(3), "x"])} if rng.random() < 0.5 else \
                dict(d, **{"CF$UID": 7})
        return d
    for n in range(1500):
        doc = {"root": value(0)} if n % 2 else [value(0), value(1)]
        if what == "random":
            with open("%s.%d" % (path, n), "wb") as f:
                plistlib.dump(doc, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
            continue
        with open("%s.%d.back" % (path, n), "rb") as f:
            got = plistlib.load(f)
        if got != doc:
            print(n, "differs:", repr(got)[:300], "from", repr(doc)[:300])
            sys.exit(1)
elif what == "shared":
    # Equal strings and numbers become one object; so does the one dict
    # that every record holds.
    common = {"x": 1, "y": "z"}
    records = [{"name": "lab", "on": True, "count": i % 3, "tags": ["a", "b"],
                "defaults": common} for i in range(70000)]
    with open(path, "wb") as f:
        plistlib.dump(records, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
)PY";

// Builds the same dictionary as the peer's sample(), key for key and in the same order. Documents
// plistlib writes from its sample therefore compare equal to this value, and the reader's key
// order can be checked against it.
Value sample() {
    Dict nestedDeep;
    nestedDeep.set("deep", true);
    Dict inner;
    inner.set("k", "v");
    Dict nested;
    // The nested list mixes an integer, a string and an inner array holding a real and a
    // dictionary, matching [1, "two", [3.5, {"deep": True}]] on the peer's side.
    nested.set("list", Array{Value(1), Value("two"), Value(Array{Value(3.5), Value(nestedDeep)})});
    nested.set("inner", inner);
    std::string bytes;
    // Appends all 256 byte values in order. The cast keeps each byte's bits even where char is
    // signed, so the data equals the peer's bytes(range(256)).
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);

    Dict d;
    d.set("text", "plain");
    d.set("unicode", "Grüße, 日本語, 🎉");
    d.set("markup", "a < b && c > d");
    d.set("empty", "");
    d.set("zero", 0);
    d.set("negative", -42);
    // The int64 extremes match the peer's 2**63 - 1 and -2**63.
    d.set("max", std::numeric_limits<int64_t>::max());
    d.set("min", std::numeric_limits<int64_t>::min());
    // 4294967301 is 2**32 + 5, beyond 32 bits. It is typed int64_t so that it is passed as a
    // 64-bit integer.
    d.set("wide", int64_t{4294967301});
    d.set("real", 0.1);
    d.set("huge", -1.5e300);
    d.set("subnormal", 5e-324);
    d.set("whole", 3.0);
    d.set("yes", true);
    d.set("no", false);
    // Date{0} is 2001-01-01 itself, the point from which these dates count seconds.
    d.set("epoch", Date{0});
    // 1970-01-01T00:00:00 lies 978307200 seconds before 2001-01-01, and this date is one second
    // later: -978307200 + 1 = -978307199.
    d.set("unix", Date{-978307199});
    // 2038-01-19T03:14:08 is 2147483648 (2^31) Unix seconds. Less 978307200, that gives
    // 1169176448.
    d.set("later", Date{1169176448});
    d.set("bytes", Data{bytes});
    d.set("nobytes", Data{});
    d.set("emptydict", Dict{});
    d.set("emptyarray", Array{});
    d.set("nested", nested);
    return d;
}

// Fixture for the tests that check against python3's plistlib. SetUp writes the peer script into a
// scratch folder, and peer() runs it with a command word and a path. A test then reads, or has the
// peer compare, the files named after that path.
class PlistPeer : public ::testing::Test {
  protected:
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before any test can run the script.
    void SetUp() override { std::ofstream(dir_ + "/peer.py") << kPeer; }

    // Runs the peer; its exit status, with what it printed in `out`.
    int peer(const std::string& what, const std::string& path, std::string* out = nullptr) {
        // Paths go in single quotes so the shell passes them as one word. 2>&1 sends a Python
        // traceback into the captured text, where the assertions print it.
        const std::string command =
            "/usr/bin/python3 '" + dir_ + "/peer.py' " + what + " '" + path + "' 2>&1";
        FILE* p = popen(command.c_str(), "r");
        // A popen failure counts as -1, which no test accepts in place of 0.
        if (!p) return -1;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        const int status = pclose(p);
        if (out) *out = text;
        // A peer ended by a signal rather than by exiting is reported as -1. Otherwise the result
        // is its exit code: 0 when it succeeded, 1 when it found a difference.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A missing or unreadable file reads as an empty string, which then fails whatever comparison
    // it meets.
    std::string read(const std::string& path) { return readWholeFile(path).value_or(""); }

    // Declared before dir_. Members are built in declaration order, so dir_ is copied from a
    // folder that already exists; swapping the two would read an unconstructed scratch_.
    kit_test::ScratchFolder scratch_;
    const std::string dir_ = scratch_.path();
};

// The files plistlib wrote from its sample, in XML and in binary, read to the same value as
// sample(). This holds whether they are read by path or parsed from their bytes.
TEST_F(PlistPeer, ReadsWhatThePeerWritesInBothFormats) {
    ASSERT_EQ(peer("write", dir_ + "/sample"), 0);
    for (const char* ext : {".xml", ".bplist"}) {
        SCOPED_TRACE(ext);
        ReadError error;
        // The same call serves both extensions, since no format is passed.
        auto value = readFile(dir_ + "/sample" + ext, &error);
        ASSERT_TRUE(value) << error;
        EXPECT_EQ(*value, sample());
        // Same content from memory as from the file.
        auto fromMemory = parse(read(dir_ + "/sample" + ext), &error);
        ASSERT_TRUE(fromMemory) << error;
        EXPECT_EQ(*fromMemory, *value);
    }
    // XML keeps the document's order of keys.
    auto xml = readFile(dir_ + "/sample.xml");
    ASSERT_TRUE(xml);
    std::vector<std::string> keys;
    for (const auto& [key, v] : *xml->dict()) keys.push_back(key);
    const Value want = sample();
    std::vector<std::string> expected;
    for (const auto& [key, v] : *want.dict()) expected.push_back(key);
    EXPECT_EQ(keys, expected);
}

// The comparison is byte for byte. The XML writer's header, indentation, escaping and number forms
// must match plistlib's for every value in the sample.
TEST_F(PlistPeer, WritesTheSameTextAsThePeer) {
    ASSERT_EQ(peer("write", dir_ + "/sample"), 0);
    EXPECT_EQ(toXML(sample()), read(dir_ + "/sample.xml"));
}

TEST_F(PlistPeer, ThePeerReadsBackWhatWeWrite) {
    Value value = sample();
    // Added only here. The peer's "check" adds the same key to its expected value, so both sides
    // agree on it.
    value.dict()->set("cr", "one\r\ntwo\r");  // carriage returns survive XML
    for (Format format : {Format::XML, Format::Binary}) {
        const std::string path = dir_ + "/ours.plist";
        std::string error;
        ASSERT_TRUE(writeFile(path, value, &error, format)) << error;
        // Binary documents begin with "bplist00". rfind at position 0 is a starts-with test, so it
        // is true for the binary file only.
        EXPECT_EQ(read(path).rfind("bplist00", 0) == 0, format == Format::Binary);
        std::string out;
        EXPECT_EQ(peer("check", path, &out), 0) << out;
        // Starts as the wrong format, so the last check proves readFile stored the format it
        // found.
        Format found = format == Format::XML ? Format::Binary : Format::XML;
        ReadError readError;
        auto back = readFile(path, &readError, &found);
        ASSERT_TRUE(back) << readError;
        EXPECT_EQ(*back, value);
        EXPECT_EQ(found, format);
    }
}

// Each binary case of the peer read, compared, written back in binary and
// compared by the peer: every value it writes returns unchanged.
TEST_F(PlistPeer, BinaryRoundTripsWithThePeer) {
    // The peer writes c.dates, c.integers, c.texts, c.uids, c.uidlike and c.wide, each one binary
    // document.
    ASSERT_EQ(peer("cases", dir_ + "/c"), 0);
    std::string error;
    // Shadows the fixture's read(). This one parses c.NAME and, after recording any failure,
    // returns an empty Value, so later comparisons fail rather than dereference nothing.
    auto read = [&](const char* name) {
        ReadError readError;
        auto value = readFile(dir_ + "/c." + name, &readError);
        EXPECT_TRUE(value) << name << ": " << readError;
        return value.value_or(Value());
    };

    // Seconds from 2001-01-01, the 8-byte date as it is stored: no 32-bit
    // limit, fractions kept.
    const double dates[] = {
        -63113904000.0,    // 0001-01-01
        -3187296000.0,     // 1900-01-01
        -2147483649.0,     // 1932-12-13T20:45:51, just below 32 bits
        -978307200.75,     // 1969-12-31T23:59:59.25
        0.0,               // 2001-01-01
        736257600.5,       // 2024-05-01T12:00:00.5
        736257600.123456,  // 2024-05-01T12:00:00.123456
        2147483648.0,      // 2069-01-19T03:14:08, just beyond 32 bits
        63113904000.0,     // 4001-01-01, the usual "distant future"
        252423993599.0,    // 9999-12-31T23:59:59
    };
    Array expectedDates;
    // Each Date keeps the double as given, so fractions such as .75 and .123456 must survive the
    // binary read exactly.
    for (double seconds : dates) expectedDates.push_back(Value(Date{seconds}));
    EXPECT_EQ(read("dates"), Value(expectedDates));

    // 2^64 - 1 fits only an unsigned integer. Value(kTop) and Value(1 << 63) below take the
    // unsigned form, which the reader must produce for plistlib's 16-byte integers.
    const uint64_t kTop = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(read("integers"),
              Value(Array{Value(0), Value(255), Value(256), Value(65535), Value(65536),
                          Value(int64_t{4294967295}), Value(int64_t{4294967296}), Value(-1),
                          Value(std::numeric_limits<int64_t>::min()),
                          Value(std::numeric_limits<int64_t>::max()), Value(uint64_t{1} << 63),
                          Value(kTop)}));

    const Value texts = read("texts");
    ASSERT_TRUE(texts.dict());
    // The length-taking constructor keeps the NUL; built from the bare literal, the string would
    // stop at "c".
    EXPECT_EQ(*texts.dict()->find("nul"), Value(std::string("c\0d", 3)));
    // This key is a single NUL byte, so it needs a string_view with length 1; the literal "\0"
    // alone reads as an empty C string.
    EXPECT_EQ(*texts.dict()->find(std::string_view("\0", 1)), Value("key"));
    // The emoji lies outside the Basic Multilingual Plane. In binary it is stored as a UTF-16
    // surrogate pair, which the reader must join into one four-byte UTF-8 character.
    EXPECT_EQ(*texts.dict()->find("emoji"), Value("\U0001F389"));

    Array uids;
    for (uint64_t uid : {uint64_t{0}, uint64_t{7}, uint64_t{1} << 16, kTop})
        uids.push_back(Value(UID{uid}));
    EXPECT_EQ(read("uids"), Value(uids));

    // UIDs are a kind of their own; a dictionary keyed "CF$UID" stays one.
    const Value uidlike = read("uidlike");
    ASSERT_TRUE(uidlike.array());
    ASSERT_EQ(uidlike.array()->size(), 5u);
    const Array& like = *uidlike.array();
    // like[0] is {"CF$UID": 5} holding an integer; it must stay a dictionary rather than turn into
    // UID 5.
    EXPECT_EQ(like[0].kind(), Value::Kind::Dict);
    EXPECT_EQ(like[0].dict()->find("CF$UID")->integer(), 5);
    EXPECT_EQ(like[1].uid(), UID{5});
    // Here the dictionary's value is a real UID, and only that inner value is one.
    EXPECT_EQ(like[2].dict()->find("CF$UID")->uid(), UID{5});
    // A UID never equals a dictionary that looks like its XML form.
    EXPECT_FALSE(like[0] == like[1]);

    // Each case is written back in binary as c.NAME.back and read again here, then checked below
    // by the peer. read(name) parses the peer's original file afresh on each call.
    for (const char* name : {"dates", "integers", "texts", "uids", "uidlike", "wide"}) {
        const std::string back = dir_ + "/c." + name + ".back";
        ASSERT_TRUE(writeFile(back, read(name), &error, Format::Binary)) << error;
        ReadError readError;
        auto again = readFile(back, &readError);
        ASSERT_TRUE(again) << readError;
        EXPECT_EQ(*again, read(name)) << name;
    }
    std::string out;
    // The peer compares each .back file with the values it built, so our binary writer is checked
    // by an independent reader.
    EXPECT_EQ(peer("check-cases", dir_ + "/c", &out), 0) << out;

    // XML cannot carry a NUL or a control character: writeFile refuses them
    // in XML and writes them in binary.
    EXPECT_FALSE(writeFile(dir_ + "/texts.xml", texts, &error));
    EXPECT_NE(error.find("control character 0"), std::string::npos) << error;
}

// Random documents of every kind, UIDs and dictionaries keyed "CF$UID"
// among them, come back from the binary writer as the peer wrote them.
TEST_F(PlistPeer, RandomBinaryDocumentsRoundTrip) {
    // The peer writes r.0 to r.1499 from a fixed seed. "check-random" seeds the same way, so it
    // rebuilds the very same documents and compares each with its .back file.
    ASSERT_EQ(peer("random", dir_ + "/r"), 0);
    for (int n = 0; n < 1500; ++n) {
        const std::string path = dir_ + "/r." + std::to_string(n);
        ReadError readError;
        auto value = readFile(path, &readError);
        // Odd n roots a dictionary and even n an array of two values; either must read.
        ASSERT_TRUE(value) << path << ": " << readError;
        // Binary mode keeps every byte, \r and \n included, as toBinary produced it.
        std::ofstream(path + ".back", std::ios::binary) << toBinary(*value);
    }
    std::string out;
    EXPECT_EQ(peer("check-random", dir_ + "/r", &out), 0) << out;
}

// Shows the XML writer's form. Indentation uses tabs, empty containers are self-closing, and &, <
// and > are escaped. Dates print in whole seconds: Date{86400.75} is one day and 0.75 s past
// 2001-01-01, and it prints as 2001-01-02T00:00:00Z with the fraction dropped.
TEST(Plist, EmitsTheUsualForm) {
    Dict d;
    d.set("name", "Tom & <Jerry>");
    d.set("count", -3);
    d.set("list", Array{Value(true), Value(Dict{}), Value(Array{}), Value(Date{86400.75})});
    EXPECT_EQ(toXML(d),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>name</key>\n"
              "\t<string>Tom &amp; &lt;Jerry&gt;</string>\n"
              "\t<key>count</key>\n"
              "\t<integer>-3</integer>\n"
              "\t<key>list</key>\n"
              "\t<array>\n"
              "\t\t<true/>\n"
              "\t\t<dict/>\n"
              "\t\t<array/>\n"
              "\t\t<date>2001-01-02T00:00:00Z</date>\n"
              "\t</array>\n"
              "</dict>\n"
              "</plist>\n");
}

// Each real goes through XML text and back unchanged, so the writer must print enough digits. The
// values include 0.1, 2.5e-300, the largest double and both infinities.
TEST(Plist, RealsReadBackExactly) {
    for (double r :
         {0.1, -0.0, 1e16, 1e-5, 123456.0, 2.5e-300, 1.7976931348623157e308,
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        auto back = parse(toXML(Value(r)));
        ASSERT_TRUE(back) << r;
        EXPECT_EQ(back->real(), r);
        // -0.0 equals 0.0 under ==, so the sign is checked on its own.
        EXPECT_EQ(std::signbit(*back->real()), std::signbit(r)) << r;
    }
    // NaN never equals itself, so it is checked with isnan instead of EXPECT_EQ.
    auto nan = parse(toXML(Value(std::nan(""))));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan->real()));
}

// Wraps a body in the header, document type and plist element the writer produces, with nothing
// between <plist> and the body.
std::string doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           body + "</plist>\n";
}

// An unsigned value past the int64 range is written as a plain decimal <integer>. It reads back as
// an Integer that only unsignedInteger() can give.
TEST(Plist, IntegersBeyondSignedRangeRoundTripAsIntegers) {
    const uint64_t big = std::numeric_limits<uint64_t>::max();
    Dict d;
    d.set("big", Value(big));
    d.set("small", Value(uint64_t{7}));
    const Value v(std::move(d));
    const std::string xml = kit::plist::toXML(v);
    EXPECT_NE(xml.find("<integer>18446744073709551615</integer>"), std::string::npos) << xml;
    auto back = parse(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    const Value& b = *back->dict()->find("big");
    EXPECT_EQ(b.kind(), Value::Kind::Integer);
    // integer() is empty because 2^64 - 1 cannot fit an int64.
    EXPECT_FALSE(b.integer());
    EXPECT_EQ(b.unsignedInteger(), big);
    // One form per number: a small unsigned value is the same as a signed one.
    EXPECT_EQ(*back->dict()->find("small"), Value(7));
    // -1 has no unsigned form, so unsignedInteger() gives nothing.
    EXPECT_FALSE(Value(-1).unsignedInteger());
}

// Covers the lenient text forms the reader accepts. These include space around integers and reals,
// a + sign, hex with or without a minus, reals without a point, "inf" and "infinity", whitespace
// inside base64, unpadded base64, character and entity references, kept leading and trailing space
// in strings, and an empty key.
TEST(Plist, ReadsScalarTextForms) {
    const struct {
        const char* body;
        Value expected;
    } cases[] = {
        {"<integer> 42\n</integer>", Value(42)},
        {"<integer>+7</integer>", Value(7)},
        {"<integer>0x1F</integer>", Value(31)},
        {"<integer>-0x10</integer>", Value(-16)},
        {"<integer>-9223372036854775808</integer>", Value(std::numeric_limits<int64_t>::min())},
        {"<integer>9223372036854775808</integer>", Value(uint64_t{1} << 63)},
        {"<integer>18446744073709551615</integer>", Value(std::numeric_limits<uint64_t>::max())},
        {"<integer>0xFFFFFFFFFFFFFFFF</integer>", Value(std::numeric_limits<uint64_t>::max())},
        {"<real>1</real>", Value(1.0)},
        {"<real> -2.5e3 </real>", Value(-2500.0)},
        {"<real>+inf</real>", Value(std::numeric_limits<double>::infinity())},
        {"<real>-infinity</real>", Value(-std::numeric_limits<double>::infinity())},
        {"<date>2024-02-29T23:59:59Z</date>", Value(Date{730943999})},
        {"<date>1969-12-31T23:59:59Z</date>", Value(Date{-978307201})},
        {"<data>\n\tSGVs\n\tbG8=\n</data>", Value(Data{"Hello"})},
        {"<data>QQ</data>", Value(Data{"A"})},
        {"<data/>", Value(Data{})},
        {"<string/>", Value("")},
        {"<string>&amp;&lt;&gt;&#x263A;&#13;</string>", Value("&<>\u263a\r")},
        {"<string>  spaced\n  </string>", Value("  spaced\n  ")},
        {"<dict/>", Value(Dict{})},
        {"<array> <true/> <false/> </array>", Value(Array{Value(true), Value(false)})},
        {"<dict><key/><string>k</string></dict>",
         [] {
             // <key/> gives the empty key, which the dictionary holds like any other.
             Dict d;
             d.set("", "k");
             return Value(d);
         }()},
    };
    // Each body is read inside a full document. The leap-day date checks out this way:
    // 2024-03-01T00:00:00Z is 1709251200 Unix seconds, and less one second and less 978307200
    // gives 730943999.
    for (const auto& c : cases) {
        ReadError error;
        auto value = parse(doc(c.body), &error);
        ASSERT_TRUE(value) << c.body << ": " << error;
        EXPECT_EQ(*value, c.expected) << c.body;
    }
    // A bare value without <plist> around it is read as well.
    auto bare = parse("<array><integer>1</integer></array>");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, Value(Array{Value(1)}));
}

// Every bad document is refused with a message that holds the given reason, stays on one line and
// is marked Malformed. The fault may lie in the XML, in the plist structure, in a scalar's text or
// in a binary header.
TEST(Plist, RefusesBadDocumentsWithOneLineReason) {
    const struct {
        std::string text;
        const char* reason;  // part of the message
    } cases[] = {
        {"", "no element found"},
        {"not xml at all", "syntax error"},
        {doc(""), "no value"},
        {doc("<string>a</string><string>b</string>"), "more than one value"},
        {doc("<dict><key>a</key></dict>"), "key \"a\" without a value"},
        {doc("<dict><key>a</key><key>b</key><true/></dict>"), "key \"a\" without a value"},
        {doc("<dict><string>x</string></dict>"), "without its <key>"},
        {doc("<array><key>a</key></array>"), "<key> outside a <dict>"},
        {doc("<key>a</key>"), "<key> outside a <dict>"},
        {doc("<number>1</number>"), "unknown element <number>"},
        {doc("<string><true/></string>"), "<true> inside <string>"},
        {doc("<true>yes</true>"), "text inside <true>"},
        {doc("<array>stray</array>"), "text outside a value"},
        {doc("<array><plist/></array>"), "<plist> inside a value"},
        {doc("<integer>12a</integer>"), "bad <integer> \"12a\""},
        {doc("<integer>1\n2</integer>"), "bad <integer> \"1\\n2\""},
        {doc("<dict><key>a\nb</key></dict>"), "key \"a\\nb\" without a value"},
        {doc("<integer/>"), "bad <integer>"},
        {doc("<integer>18446744073709551616</integer>"), "bad <integer>"},
        {doc("<integer>-9223372036854775809</integer>"), "bad <integer>"},
        {doc("<real>1.2.3</real>"), "bad <real>"},
        {doc("<real>--1</real>"), "bad <real>"},
        {doc("<date>2023-02-29T00:00:00Z</date>"), "bad <date>"},
        {doc("<date>2024-13-01T00:00:00Z</date>"), "bad <date>"},
        {doc("<date>2024-01-01 00:00:00</date>"), "bad <date>"},
        {doc("<data>QQ=Q</data>"), "bad base64"},
        {doc("<data>Q</data>"), "bad base64"},
        {doc("<data>@@@@</data>"), "bad base64"},
        {doc("<string>a</strin>"), "mismatched tag"},
        {doc("<string>\xff</string>"), "not well-formed"},
        {doc("<string>&nothing;</string>"), "undefined entity &nothing;"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n"
         "<plist><string>&c;&c;&c;&c;&c;&c;&c;&c;</string></plist>",
         "entity declaration"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
         "<plist><string>&x;</string></plist>",
         "entity declaration"},
        {std::string(5000, '\0'), "not well-formed"},
        {"bplist00", "malformed binary"},
        {"bplist00" + std::string(40, '\0'), "malformed binary"},
    };
    // Entity declarations are refused whatever they would expand to. The nested one would reach
    // only 8 × 1000 = 8000 characters, and the other names a SYSTEM file that is never opened.
    // 5000 NUL bytes, and the binary magic with nothing usable behind it, fail as well.
    for (const auto& c : cases) {
        ReadError error;
        EXPECT_FALSE(parse(c.text, &error)) << c.text;
        EXPECT_NE(error.message.find(c.reason), std::string::npos) << c.text << " gave: " << error;
        // Reasons that quote document text, as with "1\n2", show a newline escaped, so a message
        // never spans lines.
        EXPECT_EQ(error.message.find('\n'), std::string::npos) << error;
        // Even the short or zeroed binary headers are Malformed, not TooLarge.
        EXPECT_EQ(error.kind, ReadError::Kind::Malformed) << error;
    }
}

// Writers put a document type before the plist, some with an empty internal
// subset; only entities, which expansion attacks need, are refused.
TEST(Plist, ReadsDocumentTypesThatDeclareNoEntity) {
    const struct {
        const char* doctype;
        const char* reason;  // null: read
    } cases[] = {
        {"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\" []>",
         nullptr},
        {"<!DOCTYPE plist [ <!-- x --> <!ELEMENT plist ANY> <!ATTLIST plist version CDATA \"1\">]>",
         nullptr},
        {"<!DOCTYPE plist SYSTEM \"/etc/passwd\">", nullptr},  // never loaded
        {"<!DOCTYPE plist [<!ENTITY a \"x\">]>", "entity declaration"},
        {"<!DOCTYPE plist [<!ENTITY % a \"x\">]>", "entity declaration"},
        {"<!DOCTYPE plist [<!ENTITY a SYSTEM \"x\" NDATA n>]>", "entity declaration"},
        // expat would skip the declarations after the reference unseen
        {"<!DOCTYPE plist [%a; <!ENTITY b \"x\">]>", "parameter entity reference"},
    };
    // Each doctype comes before the same small document. A case with a null reason must read as "a
    // & b"; one with a reason must fail and name it.
    for (const auto& c : cases) {
        const std::string text = std::string("<?xml version=\"1.0\"?>\n") + c.doctype +
                                 "\n<plist><string>a &amp; b</string></plist>\n";
        ReadError error;
        auto value = parse(text, &error);
        if (!c.reason) {
            ASSERT_TRUE(value) << c.doctype << ": " << error;
            EXPECT_EQ(*value, Value("a & b"));
        } else {
            EXPECT_FALSE(value) << c.doctype;
            EXPECT_NE(error.message.find(c.reason), std::string::npos)
                << c.doctype << " gave: " << error;
        }
    }
}

TEST(Plist, RefusesNestingBeyondTheLimit) {
    std::string deep;
    // The 100000 arrays are never closed. The nesting error must still be the one reported, not
    // the document's unfinished end.
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    ReadError error;
    EXPECT_FALSE(parse(doc(deep), &error));
    EXPECT_NE(error.message.find("nested deeper than"), std::string::npos) << error;

    std::string ok;
    // Exactly kMaxNesting arrays, all closed, still read, so the deepest level allowed is
    // kMaxNesting itself.
    for (size_t i = 0; i < kMaxNesting; ++i) ok += "<array>";
    for (size_t i = 0; i < kMaxNesting; ++i) ok += "</array>";
    EXPECT_TRUE(parse(doc(ok), &error)) << error;
}

// Every element of every container counts, the root too, and so does
// every key: an entry costs as much memory as two values.
TEST(Plist, RefusesMoreValuesThanTheBudget) {
    constexpr char kEntry[] = "<dict><key>k</key><true/></dict>";  // three
    // The root array is one value and each entry three, so n entries cost 3n + 1. (kMaxValues - 1)
    // / 3 entries is the most that fits, and one more goes over. With a budget of 10, for example,
    // 3 entries make 10 values and read, while 4 make 13 and are refused.
    const struct {
        size_t entries;
        bool read;
    } cases[] = {
        {(kMaxValues - 1) / 3, true},
        {(kMaxValues - 1) / 3 + 1, false},
    };
    for (const auto& c : cases) {
        std::string text = "<plist><array>";
        // Reserves room for every entry at once. sizeof counts kEntry's terminating NUL, hence the
        // - 1, and 20 covers "</array></plist>".
        text.reserve(text.size() + c.entries * (sizeof kEntry - 1) + 20);
        for (size_t i = 0; i < c.entries; ++i) text += kEntry;
        text += "</array></plist>";
        ReadError error;
        auto value = parse(text, &error);
        EXPECT_EQ(bool(value), c.read) << c.entries;
        if (c.read)
            EXPECT_EQ(value->array()->size(), c.entries);
        else
            EXPECT_EQ(error.kind, ReadError::Kind::TooLarge) << error;
    }
    // Document text quoted in a reason does not make it one of size.
    ReadError error;
    // The quoted text of this bad integer contains "values and keys". The kind must still be
    // Malformed, so it is not taken from the message words.
    EXPECT_FALSE(parse(doc("<integer> values and keys</integer>"), &error));
    EXPECT_EQ(error.kind, ReadError::Kind::Malformed) << error;
}

TEST_F(PlistPeer, PeerBinaryEdgeCases) {
    // The peer writes b.wide, b.uid, b.nul, b.nulkey and b.deep, each a binary document.
    ASSERT_EQ(peer("binary", dir_ + "/b"), 0);
    ReadError error;
    // 2^63 is stored as a 16-byte integer, read as the unsigned number it is.
    Dict wide;
    wide.set("n", Value(uint64_t{1} << 63));
    auto value = readFile(dir_ + "/b.wide", &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(*value, Value(wide));

    auto uid = readFile(dir_ + "/b.uid", &error);
    ASSERT_TRUE(uid) << error;
    Dict expected;
    expected.set("u", UID{7});
    EXPECT_EQ(*uid, Value(expected));
    // XML holds a UID as a dictionary, and reads it back as one.
    const std::string xml = toXML(*uid);
    // The UID's dictionary is the value of "u", one level below the root, hence two tabs before
    // its key.
    EXPECT_NE(xml.find("<dict>\n\t\t<key>CF$UID</key>\n\t\t<integer>7</integer>\n\t</dict>"),
              std::string::npos)
        << xml;
    auto fromXML = parse(xml, &error);
    ASSERT_TRUE(fromXML) << error;
    // XML cannot tell a UID from such a dictionary, so after the trip through XML the value is a
    // Dict holding integer 7.
    EXPECT_EQ(fromXML->dict()->find("u")->kind(), Value::Kind::Dict);
    EXPECT_EQ(fromXML->dict()->find("u")->dict()->find("CF$UID")->integer(), 7);

    // Text with a NUL character, in a value and in a key, is read whole.
    Dict nul;
    nul.set("k", std::string("c\0d", 3));
    value = readFile(dir_ + "/b.nul", &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(*value, Value(nul));
    Dict nulKey;
    nulKey.set(std::string("\u00e9\0", 3), 1);
    value = readFile(dir_ + "/b.nulkey", &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(*value, Value(nulKey));

    // b.deep is 600 nested lists, beyond the nesting limit, and the binary reader refuses it with
    // the same words as the XML reader.
    EXPECT_FALSE(readFile(dir_ + "/b.deep", &error));
    EXPECT_NE(error.message.find("nested deeper than"), std::string::npos) << error;
}

// A binary document of `objects` (their references `refSize` bytes wide),
// the first one the root.
std::string bplist(const std::vector<std::string>& objects, char refSize = 1) {
    // The layout is "bplist00", then the objects back to back, then a table of 4-byte big-endian
    // offsets, then a 32-byte trailer. The trailer holds 6 zero bytes, the offset width, refSize,
    // and three 8-byte big-endian fields: object count, root index 0 and table offset.
    // bplist({{'\x10', '\x01'}}) is 8 + 2 + 4 + 32 = 46 bytes, with its one offset 8 and its table
    // at 10.
    std::string doc = "bplist00";
    std::vector<uint32_t> offsets;
    for (const auto& o : objects) {
        // Each offset is taken before its object is appended, so it points at that object's first
        // byte, counting the 8 magic bytes.
        offsets.push_back(static_cast<uint32_t>(doc.size()));
        doc += o;
    }
    const uint64_t table = doc.size();
    for (uint32_t at : offsets)
        for (int shift = 24; shift >= 0; shift -= 8) doc += static_cast<char>(at >> shift);
    auto be64 = [&](uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) doc += static_cast<char>(v >> shift);
    };
    // '\x04' is the offset width. refSize is a char, appended as one byte.
    doc += std::string(6, '\0') + '\x04' + refSize;  // offsets four bytes wide
    be64(objects.size());
    be64(0);
    be64(table);
    return doc;
}

// Arrays 0 to n-1, each holding the next one twice, then an integer:
// a few bytes a level, twice the values with each.
std::string doubling(int n) {
    // Object i is a two-element array (0xA2) that refers twice to object i + 1, and object n is
    // the one-byte integer 1 (0x10 0x01). Read out in full, n levels give 2^n integers under 2^n -
    // 1 arrays: 18 levels make 524287 values, and 19 make 1048575. References are one byte, so n
    // must stay below 256.
    std::vector<std::string> objects;
    for (int i = 0; i < n; ++i) objects.push_back({'\xA2', char(i + 1), char(i + 1)});
    objects.push_back({'\x10', '\x01'});
    return bplist(objects);
}

// Arrays nested `n` deep around an empty one, references two bytes wide.
std::string nested(size_t n) {
    // For i below n - 1, object i is a one-element array (0xA1) whose two-byte big-endian
    // reference names object i + 1. The last object is an empty array (0xA0), so there are n
    // arrays in all.
    std::vector<std::string> objects;
    for (size_t i = 1; i < n; ++i) objects.push_back({'\xA1', char(i >> 8), char(i)});
    objects.push_back({'\xA0'});
    return bplist(objects, 2);
}

TEST(Plist, BinaryRefusesWhatItCannotHoldOrAfford) {
    // References nine bytes wide, which no count of objects needs.
    std::string wide = doubling(2);
    // The trailer ends with three 8-byte fields, so size - 25 is its reference-width byte, here
    // set to 9.
    wide[wide.size() - 25] = 9;
    // An offset beyond the objects.
    std::string outside = bplist({{'\x10', '\x01'}});
    // size - 33 is the byte just before the 32-byte trailer, the low byte of the last offset. 0x7f
    // points at byte 127 of this 46-byte document.
    outside[outside.size() - 33] = '\x7f';
    // One megabyte of data used three hundred times.
    std::string big = "\x4F\x12";
    for (int shift = 24; shift >= 0; shift -= 8) big += static_cast<char>((1 << 20) >> shift);
    big.append(1 << 20, 'x');
    // An array (0xAF) whose count is the two-byte integer 0x012C, 300, followed by 300 one-byte
    // references to object 1, the data. That is 300 × 1048576 = 314572800 bytes, over 268435456.
    std::string hundreds = "\xAF\x11\x01\x2C";
    hundreds.append(300, '\x01');
    // Ten million and one references to one integer: small, but too many values.
    std::string many = "\xAF\x12";
    // The array's count, kMaxValues + 1, is written as a 4-byte integer, followed by as many
    // references to object 1. Each reference counts as a value, though the integer is stored once.
    const uint32_t count = kMaxValues + 1;
    for (int shift = 24; shift >= 0; shift -= 8) many += static_cast<char>(count >> shift);
    many.append(count, '\x01');
    // A dictionary of five million and one entries, all one key and one
    // value: its keys count too, as in XML.
    std::string keyed = "\xDF\x12";
    // A dictionary (0xDF) of kMaxValues / 2 + 1 entries. First come all the key references, every
    // one to the text "k", then all the value references, every one to the integer. Together they
    // number at least kMaxValues + 1.
    const uint32_t entries = kMaxValues / 2 + 1;
    for (int shift = 24; shift >= 0; shift -= 8) keyed += static_cast<char>(entries >> shift);
    keyed.append(entries, '\x01');
    keyed.append(entries, '\x02');
    struct Case {
        std::string doc;
        const char* reason;
        bool forSize = false;  // a bound on what it costs, not its form
    };
    // doubling(19) expands to 1048575 values, just over the million that expansion may reach.
    // doubling(40) would reach past 2^40, yet it must be refused the same way.
    const Case cases[] = {
        {doubling(40), "expands to more than 1000000 values", true},
        {doubling(19), "expands to more than 1000000 values", true},
        {bplist({many, {'\x10', '\x01'}}), "more than 10000000 values", true},
        {bplist({keyed, {'\x51', 'k'}, {'\x10', '\x01'}}), "more than 10000000 values and keys",
         true},
        {bplist({hundreds, big}), "more than 268435456 bytes of text and data", true},
        {bplist({{'\xA1', '\x00'}}), "reference cycle"},
        // A dictionary whose value is an array holding the dictionary.
        {bplist({{'\xD1', '\x01', '\x02'}, {'\x51', 'k'}, {'\xA2', '\x01', '\x00'}}),
         "reference cycle"},
        {nested(kMaxNesting + 1), "nested deeper than 512 levels"},
        {wide, "malformed binary"},
        {outside, "malformed binary"},
        {bplist({{'\xA1', '\x05'}}), "malformed binary"},                  // no object 5
        {bplist({{'\xAF', '\x10', '\x7F', '\x00'}}), "malformed binary"},  // references cut short
        {bplist({{'\x5F', '\x10', '\x09', 'a'}}), "malformed binary"},     // text cut short
        {bplist({{'\x13', '\x01'}}), "malformed binary"},                  // integer cut short
        {bplist({{'\xD1', '\x01', '\x01'}, {'\x10', '\x01'}}), "key that is not text"},
        {bplist({{'\x14', '\0', '\0', '\0', '\0', '\0', '\0', '\0', '\x01', '\0', '\0', '\0', '\0',
                  '\0', '\0', '\0', '\0'}}),
         "integer beyond 64 bits"},
        {bplist({{'\x00'}}), "null value"},
        {bplist({{'\x52', 'a', '\xe9'}}), "byte beyond ASCII"},
        {bplist({{'\x61', '\xd8', '\x00'}}), "not UTF-16"},  // half of a surrogate pair
        {bplist({{'\x70'}}), "unknown kind of value"},
    };
    for (const auto& c : cases) {
        ReadError error;
        EXPECT_FALSE(parse(c.doc, &error)) << c.reason;
        EXPECT_NE(error.message.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.message.find('\n'), std::string::npos) << error;
        // Only the cases marked forSize may, and must, come back as TooLarge.
        EXPECT_EQ(error.kind == ReadError::Kind::TooLarge, c.forSize) << error;
    }
    ReadError error;
    EXPECT_TRUE(parse(nested(kMaxNesting), &error)) << error;

    // Under the bound, shared objects are read, and stand for every use.
    auto value = parse(doubling(18), &error);
    ASSERT_TRUE(value) << error;
    const Value* v = &*value;
    for (int i = 0; i < 18; ++i) {
        ASSERT_TRUE(v->array() && v->array()->size() == 2);
        v = &v->array()->back();
    }
    EXPECT_EQ(*v, Value(1));
}

TEST_F(PlistPeer, PeerBinaryWithSharedObjectsReads) {
    // The peer writes 70000 records; equal strings and numbers, and the one dictionary they all
    // hold, are each stored once.
    ASSERT_EQ(peer("shared", dir_ + "/shared.bplist"), 0);
    ReadError error;
    auto value = readFile(dir_ + "/shared.bplist", &error);
    ASSERT_TRUE(value) << error;
    ASSERT_TRUE(value->array());
    ASSERT_EQ(value->array()->size(), 70000u);
    Dict common;
    common.set("x", 1);
    common.set("y", "z");
    Dict last;
    last.set("name", "lab");
    last.set("on", true);
    // 69999 % 3 is 0, the last record's count.
    last.set("count", 69999 % 3);
    last.set("tags", Array{Value("a"), Value("b")});
    last.set("defaults", common);
    // Each use of a shared object reads as a full value, so the last record equals one built by
    // hand.
    EXPECT_EQ(value->array()->back(), Value(last));
}

// An object used many times is one value that the uses share, however
// large; changing one use changes no other.
TEST_F(PlistPeer, SharedObjectsAreReadOnceAndCopiedOnChange) {
    static_assert(sizeof(Value) <= 16, "a value is a word or two");
    ASSERT_EQ(peer("reused", dir_ + "/reused.bplist"), 0);
    ReadError error;
    auto value = readFile(dir_ + "/reused.bplist", &error);
    ASSERT_TRUE(value) << error;
    const Value& doc = *value;
    ASSERT_EQ(doc.array()->size(), 255u);
    const Dict& first = *(*doc.array())[0].dict();
    for (const Value& record : *doc.array()) {
        const Dict& d = *record.dict();
        // string(), data() and dict() return pointers. ASSERT_EQ here therefore checks that every
        // record refers to the very same object as the first, not just to an equal one.
        ASSERT_EQ(d.find("text")->string(), first.find("text")->string());
        ASSERT_EQ(d.find("blob")->data(), first.find("blob")->data());
        ASSERT_EQ(d.find("common")->dict(), first.find("common")->dict());
    }
    EXPECT_EQ(first.find("text")->string()->size(), size_t{1} << 20);

    // The copy shares everything with doc. Changing record 7 through the copy must give it a
    // dictionary and array of its own, while doc and the other 254 records of copy keep "v" and 1.
    Value copy = doc;
    Value* common = (*copy.array())[7].dict()->find("common");
    common->dict()->set("k", "changed");
    (*common->dict()->find("n")->array())[0] = 5;
    const Dict& changed = *(*copy.array())[7].dict()->find("common")->dict();
    EXPECT_EQ(*changed.find("k")->string(), "changed");
    EXPECT_EQ(changed.find("n")->array()->front(), Value(5));
    // as_const gives &copy the same const Value* type as &doc, as one initializer list needs. The
    // reads then also go through the const accessors only.
    for (const Value* v : {&doc, &std::as_const(copy)}) {
        for (size_t i = 0; i < 255; ++i) {
            // Skips the one record that was changed.
            if (v == &copy && i == 7) continue;
            const Dict& other = *(*v->array())[i].dict()->find("common")->dict();
            ASSERT_EQ(*other.find("k")->string(), "v") << i;
            ASSERT_EQ(other.find("n")->array()->front(), Value(1)) << i;
        }
    }

    // Large objects read from a file, whose bytes are given back as they
    // are read, come out as they do from the same bytes in memory.
    ASSERT_EQ(peer("large", dir_ + "/large.bplist"), 0);
    // readFile takes the bytes of large.bplist from the file and parse takes them from memory;
    // both must give equal values.
    auto large = readFile(dir_ + "/large.bplist", &error);
    ASSERT_TRUE(large) << error;
    auto inMemory = parse(read(dir_ + "/large.bplist"), &error);
    ASSERT_TRUE(inMemory) << error;
    // == inside EXPECT_TRUE keeps a failure from printing megabytes through PrintTo, as EXPECT_EQ
    // would.
    EXPECT_TRUE(*large == *inMemory);
    const std::string& wide = *large->dict()->find("wide")->string();
    std::string expected;
    for (int i = 0; i < 600000; ++i) expected += "\u65e5\u672c";
    EXPECT_TRUE(wide == expected);
    // The same text of 1.2 million characters (3.6 megabytes of UTF-8) is also a key, and must
    // find its value.
    EXPECT_EQ(*large->dict()->find("inner")->dict()->find(wide)->string(), "key");
    const Array& list = *large->dict()->find("list")->array();
    // Equal pointers: "wide" and list[0] are one shared string.
    EXPECT_EQ(list[0].string(), &wide);
    EXPECT_EQ(list[1].string()->size(), size_t{3} << 20);
    EXPECT_EQ(list[2].data()->bytes.size(), size_t{256 * 12000});
    // The data is bytes(range(256)) repeated, so byte k holds k % 256, and index 256 × 11999 + 7
    // holds 7.
    EXPECT_EQ(list[2].data()->bytes[256 * 11999 + 7], '\x07');
}

// Every cut of a document, and random damage to it, ends in a value or a
// clean refusal; never a crash.
TEST_F(PlistPeer, TruncatedAndDamagedDocumentsFailCleanly) {
    ASSERT_EQ(peer("write", dir_ + "/sample"), 0);
    // A fixed seed makes the damage the same on every run.
    std::mt19937 random(20261216);
    for (const char* ext : {".xml", ".bplist"}) {
        SCOPED_TRACE(ext);
        const std::string whole = read(dir_ + "/sample" + ext);
        ASSERT_FALSE(whole.empty());
        // The XML document is complete once "</plist>" is in.
        const size_t complete = whole.back() == '\n' ? whole.size() - 1 : whole.size();
        for (size_t n = 0; n < complete; ++n) {
            ReadError error;
            EXPECT_FALSE(parse(std::string_view(whole).substr(0, n), &error)) << n;
            EXPECT_FALSE(error.message.empty());
        }
        // In each of 20000 rounds, 1 to 4 random bytes are overwritten. A parse may succeed, but a
        // failure must carry a message, and none may crash.
        for (int round = 0; round < 20000; ++round) {
            std::string damaged = whole;
            const int hits = 1 + static_cast<int>(random() % 4);
            for (int h = 0; h < hits; ++h)
                damaged[random() % damaged.size()] = static_cast<char>(random());
            ReadError error;
            if (!parse(damaged, &error)) {
                EXPECT_FALSE(error.message.empty());
            }
        }
    }
}

TEST(Plist, RepeatedKeyTakesTheLastValueInTheFirstPlace) {
    for (int extra : {0, 40}) {  // small and large dictionaries
        // "a" appears three times. The dictionary keeps it in its first place with its last value,
        // 3, so it holds a, b and the k keys: 2 + extra entries.
        std::string body =
            "<dict><key>a</key><integer>1</integer><key>b</key><true/>"
            "<key>a</key><integer>2</integer>";
        for (int i = 0; i < extra; ++i)
            body +=
                "<key>k" + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
        body += "<key>a</key><integer>3</integer></dict>";
        auto value = parse(doc(body));
        ASSERT_TRUE(value);
        const Dict& d = *value->dict();
        EXPECT_EQ(d.size(), static_cast<size_t>(2 + extra));
        EXPECT_EQ(d.begin()->first, "a");
        EXPECT_EQ(d.find("a")->integer(), 3);
        std::vector<std::string> keys, expected = {"a", "b"};
        for (const auto& [key, v] : d) keys.push_back(key);
        for (int i = 0; i < extra; ++i) expected.push_back("k" + std::to_string(i));
        EXPECT_EQ(keys, expected);
        if (extra) {
            EXPECT_EQ(d.find("k39")->integer(), 39);
        }
    }
}

// Keys whose standard hashes agree in the low bits all fall on one slot of
// an index keyed by that hash; the index's own hash spreads them, and the
// dictionary reads whole.
TEST(Plist, KeysChosenToCollideAreSpreadOverTheIndex) {
    constexpr size_t kKeys = 2000, kMask = 4095;  // the index of 2000 entries has 4096 slots
    // The library's std::hash picks keys whose low 12 bits are all zero.
    const std::hash<std::string_view> fixed;
    std::vector<std::string> keys;
    // About one candidate in 4096 qualifies, so some eight million are tried for 2000 keys.
    for (uint64_t i = 0; keys.size() < kKeys; ++i) {
        std::string key = "key" + std::to_string(i);
        if ((fixed(key) & kMask) == 0) keys.push_back(std::move(key));
    }
    std::set<uint64_t> slots;
    // keyHash must spread these same keys over more than 1000 of the 4096 slots.
    for (const auto& key : keys) slots.insert(keyHash(key) & kMask);
    EXPECT_GT(slots.size(), kKeys / 2);

    std::string body = "<dict>";
    for (size_t i = 0; i < kKeys; ++i)
        body += "<key>" + keys[i] + "</key><integer>" + std::to_string(i) + "</integer>";
    auto value = parse(doc(body + "</dict>"));
    ASSERT_TRUE(value);
    ASSERT_EQ(value->dict()->size(), kKeys);
    EXPECT_EQ(value->dict()->find(keys[1234])->integer(), 1234);
}

// Long containers are gathered in pieces while they are read.
TEST(Plist, LongContainersKeepEveryItemInOrder) {
    // One array of 100000 integers and one dictionary of 100000 entries, each item checked in
    // order.
    constexpr int kItems = 100000;
    std::string body = "<array><array>";
    for (int i = 0; i < kItems; ++i) body += "<integer>" + std::to_string(i) + "</integer>";
    body += "</array><dict>";
    for (int i = 0; i < kItems; ++i)
        body += "<key>k" + std::to_string(i) + "</key><array><integer>" + std::to_string(i) +
                "</integer></array>";
    body += "</dict></array>";
    ReadError error;
    auto value = parse(doc(body), &error);
    ASSERT_TRUE(value) << error;
    const Array& items = *(*value->array())[0].array();
    ASSERT_EQ(items.size(), size_t{kItems});
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(items[i], Value(i));
    int i = 0;
    for (const auto& [key, item] : *(*value->array())[1].dict()) {
        ASSERT_EQ(key, "k" + std::to_string(i));
        ASSERT_EQ(item, Value(Array{Value(i)}));
        ++i;
    }
    EXPECT_EQ(i, kItems);
}

TEST(Plist, EmptyContainersAreFilledInPlace) {
    // The copies are taken while the containers are empty. After the originals gain a value the
    // copies must still be empty, and dict no longer equals its copy.
    Value dict{Dict{}}, array{Array{}};
    const Value dictCopy = dict, arrayCopy = array;
    dict.dict()->set("a", 1);
    array.array()->push_back(Value(2));
    EXPECT_EQ(dict.dict()->size(), 1u);
    EXPECT_EQ(*array.array(), Array{Value(2)});
    EXPECT_TRUE(dictCopy.dict()->empty());
    EXPECT_TRUE(arrayCopy.array()->empty());
    EXPECT_FALSE(dict == dictCopy);
}

TEST(Plist, DictKeepsOrderAndComparesAsASet) {
    Dict d;
    d.set("one", 1);
    d.set("two", 2);
    d.set("three", 3);
    d.set("one", "uno");  // in place
    std::vector<std::string> keys;
    for (const auto& [k, v] : d) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(*d.find("one")->string(), "uno");
    // erase reports whether the key was there, so the second call finds nothing.
    EXPECT_TRUE(d.erase("two"));
    EXPECT_FALSE(d.erase("two"));
    EXPECT_EQ(d.find("two"), nullptr);
    EXPECT_EQ(d.size(), 2u);

    Dict reversed;
    reversed.set("three", 3);
    reversed.set("one", "uno");
    // Equality ignores order: d holds "one" then "three", reversed holds them the other way round,
    // and the two are equal.
    EXPECT_EQ(Value(d), Value(reversed));
    reversed.set("three", 3.0);  // a real is not an integer
    EXPECT_FALSE(Value(d) == Value(reversed));
}

TEST(Plist, ValuesAnswerOnlyForTheirKind) {
    Value i(5);
    EXPECT_EQ(i.kind(), Value::Kind::Integer);
    EXPECT_EQ(i.integer(), 5);
    // real() also answers for an integer, yet Value(1) and Value(1.0) differ below.
    EXPECT_EQ(i.real(), 5.0);  // integers read as reals too
    EXPECT_EQ(i.string(), nullptr);
    EXPECT_EQ(i.boolean(), std::nullopt);
    Value r(2.5);
    EXPECT_EQ(r.integer(), std::nullopt);
    // A default Value is an empty string.
    EXPECT_EQ(Value().kind(), Value::Kind::String);
    EXPECT_EQ(*Value().string(), "");
    EXPECT_EQ(Value(true).date(), std::nullopt);
    EXPECT_EQ(Value(Date{1}).date(), Date{1});
    EXPECT_EQ(Value(Data{"x"}).dict(), nullptr);
    EXPECT_EQ(Value(Array{}).dict(), nullptr);
    EXPECT_FALSE(Value(1) == Value(1.0));
}

TEST(Plist, CopiesAreDeepAndAChildCanReplaceItsParent) {
    Value original(Array{Value(Array{Value("inner")}), Value(2)});
    Value copy = original;
    (*(*copy.array())[0].array())[0] = "changed";
    EXPECT_EQ(*(*(*original.array())[0].array())[0].string(), "inner");

    Value v = original;
    // v is assigned its own child. The child must be taken before v lets go of its array, or the
    // assignment would read storage already freed.
    v = (*v.array())[0];
    EXPECT_EQ(v, Value(Array{Value("inner")}));
    // Moving from its own child works too, leaving v the string.
    v = std::move((*v.array())[0]);
    EXPECT_EQ(v, Value("inner"));
}

TEST_F(PlistPeer, WriteCreatesFoldersAndLeavesNoTemporaryFile) {
    // Neither a nor a/b exists yet, so writeFile creates both.
    const std::string folder = dir_ + "/a/b";
    const std::string path = folder + "/settings.plist";
    std::string error;
    ASSERT_TRUE(writeFile(path, sample(), &error)) << error;
    // The second write replaces the file. The listing then finds only settings.plist, with no
    // temporary file beside it.
    ASSERT_TRUE(writeFile(path, Value(Array{Value(1)}), &error)) << error;  // replaces it
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.plist"});
    ReadError readError;
    auto back = readFile(path, &readError);
    ASSERT_TRUE(back) << readError;
    EXPECT_EQ(*back, Value(Array{Value(1)}));
}

TEST_F(PlistPeer, WriteFailuresAreReported) {
    std::ofstream(dir_ + "/file") << "x";
    std::string error;
    // dir_/file is a regular file, so no folder can be made below it. The message names the path
    // that stood in the way.
    EXPECT_FALSE(writeFile(dir_ + "/file/below.plist", Value(1), &error));
    EXPECT_NE(error.find(dir_ + "/file"), std::string::npos) << error;

    // Text that XML cannot carry is refused, and the old file stays.
    const std::string path = dir_ + "/keep.plist";
    ASSERT_TRUE(writeFile(path, Value("old"), &error)) << error;
    // Each case must fail without touching the old file. They are a bell, a lead byte followed by
    // '(', the overlong two-byte form of NUL, an encoded UTF-16 surrogate, a control character in
    // a key, a date 10^15 seconds out and a NaN date.
    const struct {
        Value value;
        const char* reason;
    } cases[] = {
        {Value("bell\a"), "control character 7"},
        {Value("\xc3\x28"), "not UTF-8"},
        {Value(std::string("\xc0\x80", 2)), "not UTF-8"},
        {Value("\xed\xa0\x80"), "not UTF-8"},  // a surrogate
        {[] {
             Dict d;
             d.set("key\x01", 1);
             return Value(d);
         }(),
         "control character 1"},
        {Value(Date{1e15}), "date beyond"},
        {Value(Date{std::nan("")}), "date beyond"},
    };
    for (const auto& c : cases) {
        error.clear();
        EXPECT_FALSE(writeFile(path, c.value, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(*readFile(path), Value("old"));

    // Found only after megabytes of text went to the temporary file: that
    // file goes too.
    Array large(50000, Value(std::string(60, 'x')));
    large.push_back(Value("bell\a"));
    EXPECT_FALSE(writeFile(path, Value(large), &error));
    EXPECT_NE(error.find("control character 7"), std::string::npos) << error;
    std::vector<std::string> names;
    // The listing leaves out peer.py. Only "file" and "keep.plist" may remain, sorted so the order
    // is fixed.
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() != ".py") names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "keep.plist"}));
    EXPECT_EQ(*readFile(path), Value("old"));
}

// A file larger than the reader's pieces, with texts of many lengths so that
// elements and multi-byte characters fall across the piece boundaries.
TEST_F(PlistPeer, ReadsALargeFileInPieces) {
    std::mt19937 random(7);
    Array items;
    size_t size = 0;
    // Items are added until their estimated size, text plus 80 bytes of markup each, reaches 3
    // MiB.
    while (size < (size_t{3} << 20)) {
        const size_t length = random() % 5000;
        std::string text;
        // Every seventh step adds é, & and <: two UTF-8 bytes and two characters that XML escapes.
        // Characters and entities therefore fall across piece boundaries. A text may run up to
        // three bytes past its length.
        for (size_t i = 0; text.size() < length; ++i) text += i % 7 ? "x" : "\xc3\xa9&<";
        Dict item;
        item.set("text", text);
        item.set("n", static_cast<int64_t>(random()));
        items.push_back(Value(std::move(item)));
        size += text.size() + 80;
    }
    const Value value(std::move(items));
    const std::string path = dir_ + "/large.plist";
    // Neither an error string nor a format is given, so the file is XML.
    ASSERT_TRUE(writeFile(path, value));
    ReadError error;
    auto back = readFile(path, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(*back == value);

    // A fault near the end is placed by its line, counted over all pieces.
    std::string text = read(path);
    // An x after the last "<integer>" makes that integer bad. Its line is one more than the
    // newlines before it.
    const size_t at = text.rfind("<integer>");
    text.replace(at, 9, "<integer>x");
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
    ASSERT_TRUE(writeFileAtomically(path, text));
    EXPECT_FALSE(readFile(path, &error));
    // The message begins with the path and that line, so the count of lines carries across pieces.
    EXPECT_EQ(error.message.rfind(path + ": line " + std::to_string(line) + ", ", 0), 0u) << error;

    // Cut or damaged anywhere, a large document fails cleanly, whichever
    // piece or batch the fault lands in; a damage that leaves it well formed
    // still gives the whole document.
    const std::string original = toXML(value);
    for (size_t i = 1; i < 25; ++i) {
        // The cuts are spread over the document, each moved on by up to 999 bytes.
        const size_t cut = original.size() * i / 25 + random() % 1000;
        ASSERT_TRUE(writeFileAtomically(path, original.substr(0, cut)));
        EXPECT_FALSE(readFile(path, &error)) << cut;
    }
    for (int i = 0; i < 25; ++i) {
        std::string damaged = original;
        // One byte is replaced by one of <, >, &, /, \, 0 or x. If the document still reads, it
        // must still be an array of every item.
        damaged[random() % damaged.size()] = "<>&/\\0x"[random() % 7];
        ASSERT_TRUE(writeFileAtomically(path, damaged));
        if (auto result = readFile(path, &error)) {
            ASSERT_NE(result->array(), nullptr);
            EXPECT_EQ(result->array()->size(), value.array()->size());
        }
    }
}

// Pruned items of the top-level "map" stand as empty dictionaries in their
// places, in both forms, from a file and from memory, and with the values
// built beside the scan for a large XML document; a "map" further down,
// and an object that the pruned array shares with another place, stay whole.
TEST_F(PlistPeer, PrunedItemsStandAsEmptyDictionariesInTheirPlaces) {
    // item(id, kept) is a dictionary with "id", plus "keep": true only when kept. The pruning
    // keeps just the dictionaries that have "keep".
    const auto item = [](int id, bool kept) {
        Dict d;
        d.set("id", id);
        if (kept) d.set("keep", true);
        return Value(std::move(d));
    };
    const Value shared = item(5, false);
    Dict inner;
    inner.set("map", Array{item(9, false)});
    Value third = item(3, true);
    third.dict()->set("inner", Value(inner));
    // A Pruning names the top-level key whose items are tested, and the test each item must pass.
    const Pruning pruning{"map", [](const Value& v) { return v.dict() && v.dict()->find("keep"); }};
    for (const size_t padding : {size_t{0}, size_t{30000}}) {
        // "text" is not a dictionary and shared lacks "keep", so both become {}. third is kept
        // whole, its own "map" too, since only the top-level "map" is pruned.
        Array map{item(1, true), Value("text"), shared, third};
        Array expected{item(1, true), Value(Dict{}), Value(Dict{}), third};
        for (size_t i = 0; i < padding; ++i) {
            map.push_back(item(static_cast<int>(i), i % 1000 == 0));
            // Of the padding, every thousandth item is kept.
            expected.push_back(i % 1000 == 0 ? map.back() : Value(Dict{}));
        }
        Dict doc, want;
        // shared also sits in "before", where it must stay whole even though it is pruned from
        // "map".
        doc.set("before", Array{shared});
        doc.set("map", map);
        doc.set("other", Value(inner));
        want.set("before", Array{shared});
        want.set("map", std::move(expected));
        want.set("other", Value(inner));
        for (const Format format : {Format::XML, Format::Binary}) {
            SCOPED_TRACE(std::to_string(padding) + (format == Format::XML ? " XML" : " binary"));
            const std::string path = dir_ + "/pruned";
            ASSERT_TRUE(writeFile(path, Value(doc), nullptr, format));
            // Large enough for the values to be built beside the scan.
            if (padding && format == Format::XML) {
                ASSERT_GE(read(path).size(), size_t{1} << 20);
            }
            ReadError error;
            // The found format is not wanted; the pruning is the fourth argument.
            auto fromFile = readFile(path, &error, nullptr, &pruning);
            ASSERT_TRUE(fromFile) << error;
            EXPECT_EQ(*fromFile, Value(want));
            auto fromMemory = parse(read(path), &error, &pruning);
            ASSERT_TRUE(fromMemory) << error;
            EXPECT_EQ(*fromMemory, Value(want));
            EXPECT_EQ(*readFile(path), Value(doc));  // nothing pruned unless asked
        }
    }
}

TEST_F(PlistPeer, ReadFailuresNameTheFile) {
    ReadError error;
    EXPECT_FALSE(readFile(dir_ + "/missing.plist", &error));
    // The message is the path, a colon and the system's text for a missing file.
    EXPECT_EQ(error.message, dir_ + "/missing.plist: No such file or directory");
    EXPECT_EQ(error.kind, ReadError::Kind::Unreadable);
    std::ofstream(dir_ + "/short.plist") << "<plist><dict>";
    EXPECT_FALSE(readFile(dir_ + "/short.plist", &error));
    EXPECT_EQ(error.message.rfind(dir_ + "/short.plist: line 1", 0), 0u) << error;
    EXPECT_EQ(error.kind, ReadError::Kind::Malformed);
    std::ofstream(dir_ + "/empty.plist").close();  // an empty file
    // An empty file is refused as well.
    EXPECT_FALSE(readFile(dir_ + "/empty.plist", &error));
}

}  // namespace
}  // namespace kit::plist
