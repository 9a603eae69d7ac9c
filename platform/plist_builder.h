// Where the XML reader's events go once it has checked them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist.h"

namespace kit::plist {

class ValueSink {
  public:
    virtual ~ValueSink() = default;
    virtual void open(bool dict) = 0;
    virtual void close() = 0;
    virtual void key(std::string_view text) = 0;
    virtual void string(std::string_view text) = 0;
    virtual void value(Value value) = 0;
    // Returns once every event has been built: the document's value, or
    // nothing and the reason in `error`.
    virtual std::optional<Value> finish(ReadError& error) = 0;
};

// `beside`: the values are built on a second thread while the reader scans,
// which pays for large documents only; without a thread to be had they are
// built in the caller's. `pruning`, when given, outlives the sink.
std::unique_ptr<ValueSink> makeValueSink(bool beside, const Pruning* pruning = nullptr);

}  // namespace kit::plist
