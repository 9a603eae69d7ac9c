// Pieces of the property-list module shared by its source files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/plist.h"

namespace kit::plist {

// Fills a dictionary from parallel lists of keys and values, or takes the
// list of entries itself; a repeated key keeps its first place and takes
// its last value, as Dict::set would.
struct DictBuilder {
    static Dict build(std::string* keys, Value* values, size_t count);
    static Dict take(std::vector<std::pair<std::string, Value>> entries);
};

// The hash that places a key in the index of a large dictionary, keyed
// afresh in each process.
uint64_t keyHash(std::string_view key);

// The text forms of scalars in XML, without the white space around them.
std::string_view trimmed(std::string_view s);
std::optional<Value> parseInteger(std::string_view s);
std::optional<double> parseReal(std::string_view s);
// "YYYY-MM-DDTHH:MM:SSZ", always in UTC.
std::optional<Date> parseDate(std::string_view s);
// Base64 with any white space between the characters; the padding may be
// left out, but nothing but padding and white space may follow it.
std::optional<std::string> decodeBase64(std::string_view s);
// The shortest text that reads back as the same number, in the usual
// notation: plain digits for moderate exponents, else "1.5e+20".
std::string formatReal(double r);
// Whole seconds since 2001, a fraction dropped; nothing beyond the years
// 0 to 9999.
std::optional<std::string> dateText(double seconds);

// The XML document; `problem` tells the first thing in `value` that XML
// cannot carry (text that is not UTF-8 or holds control characters, a date
// beyond the years 0 to 9999), which is written as closely as it can be.
std::string emitXML(const Value& value, std::string* problem);

// The same document handed to `sink` in pieces of about a megabyte, so that
// a large one is never held whole; false when the sink refused a piece.
bool streamXML(const Value& value, std::string* problem,
               const std::function<bool(std::string_view)>& sink);

// The binary document; `problem` tells the first text in `value` that is
// not UTF-8, which is written as closely as it can be.
std::string emitBinary(const Value& value, std::string* problem);

// `spent`: the bytes are the caller's own copy, which may be given back to
// the system piece by piece as large texts and data are read out of it, so
// that a document of one huge text never holds it twice; they are of no
// use afterwards.
std::optional<Value> parseBinary(std::string_view bytes, ReadError* error, bool spent = false,
                                 const Pruning* pruning = nullptr);

// Streams an XML document into a value; feed it in pieces, then finish.
class XMLReader {
  public:
    // `buildBeside`: the values are built on a second thread while expat
    // scans, which pays for large documents only.
    explicit XMLReader(bool buildBeside = false, const Pruning* pruning = nullptr);
    ~XMLReader();
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;

    // Returns false once the document is known to be bad.
    bool feed(const char* bytes, size_t size, bool last);
    // The parser's own buffer, with room for `size` bytes (null when it
    // cannot be had): filling it and then feeding the bytes written there
    // spares a copy.
    char* buffer(size_t size);
    bool feedBuffer(size_t size, bool last);
    std::optional<Value> finish(ReadError* error);

  private:
    struct State;
    State* s_;
};

}  // namespace kit::plist
