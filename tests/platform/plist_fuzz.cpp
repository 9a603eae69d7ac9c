// libFuzzer target: arbitrary bytes as a property list, XML or binary as
// their first bytes tell. What reads is read the same way when fed in two
// pieces and built beside, is changed in a copy without a change to
// itself, reads back from its binary form exactly, and what XML can carry
// reads back from its XML form unchanged.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/plist.h"
#include "platform/plist_internal.h"

using namespace kit::plist;

namespace {

// Two numbers alike: NaN to NaN, zero to zero of the same sign.
bool sameNumber(double x, double y) {
    return std::isnan(x) ? std::isnan(y) : x == y && std::signbit(x) == std::signbit(y);
}

// Containers of the same size whose items are alike as `leaf` says of
// what is not a container.
template <class Leaf>
bool alike(const Value& a, const Value& b, Leaf leaf) {
    if (a.kind() != b.kind()) return false;
    if (const Array* items = a.array()) {
        const Array& others = *b.array();
        if (items->size() != others.size()) return false;
        for (size_t i = 0; i < items->size(); ++i)
            if (!leaf((*items)[i], others[i])) return false;
        return true;
    }
    if (const Dict* entries = a.dict()) {
        const Dict& others = *b.dict();
        if (entries->size() != others.size()) return false;
        for (const auto& [key, item] : *entries) {
            const Value* other = others.find(key);
            if (!other || !leaf(item, *other)) return false;
        }
        return true;
    }
    if (a.kind() == Value::Kind::Real) return sameNumber(*a.real(), *b.real());
    return false;
}

// Equal, NaN to NaN (a date's too) and zero to zero of the same sign.
bool exact(const Value& a, const Value& b) {
    if (a.kind() == b.kind() && a.kind() == Value::Kind::Date)
        return sameNumber(a.date()->seconds, b.date()->seconds);
    if (a.array() || a.dict() || a.kind() == Value::Kind::Real) return alike(a, b, exact);
    return a == b;
}

// Equal, but for what the XML form cannot keep: a date's fraction of a
// second, and a UID, which it holds as the dictionary {"CF$UID": n}.
bool same(const Value& a, const Value& b) {
    if (b.uid() && a.dict()) return same(b, a);
    if (auto uid = a.uid(); uid && b.dict()) {
        const Dict& d = *b.dict();
        return d.size() == 1 && d.begin()->first == "CF$UID" &&
               d.begin()->second.unsignedInteger() == uid->value;
    }
    if (a.kind() == b.kind() && a.kind() == Value::Kind::Date) {
        const double x = a.date()->seconds, y = b.date()->seconds;
        return std::isnan(x) ? std::isnan(y) : std::floor(x) == std::floor(y);
    }
    if (a.array() || a.dict() || a.kind() == Value::Kind::Real) return alike(a, b, same);
    return a == b;
}

// Changes a copy of a value along one path chosen by `seed`: a container
// met empty is filled, a leaf replaced.
void changeOnePath(Value& copy, size_t seed) {
    Value* at = &copy;
    for (;;) {
        if (Array* items = at->array()) {
            if (items->empty()) return items->push_back(Value("added"));
            at = &(*items)[seed % items->size()];
        } else if (Dict* entries = at->dict()) {
            if (entries->empty()) return entries->set("added", Value(1));
            auto it = entries->begin();
            std::advance(it, static_cast<ptrdiff_t>(seed % entries->size()));
            at = entries->find(it->first);
        } else {
            *at = Value(Array{Value("changed")});
            return;
        }
        seed = seed / 7 + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ReadError error;
    const auto value = parse(bytes, &error);
    if (!value && (error.message.empty() || error.message.find('\n') != std::string::npos))
        __builtin_trap();

    if (!bytes.starts_with("bplist00")) {
        XMLReader reader(size % 2 == 1);
        const size_t cut = size / 3;
        ReadError pieceError;
        if (reader.feed(bytes.data(), cut, false))
            reader.feed(bytes.data() + cut, size - cut, true);
        const auto pieces = reader.finish(&pieceError);
        if (bool(pieces) != bool(value) || (pieces && !same(*pieces, *value))) __builtin_trap();
    }
    if (!value) return 0;

    // A copy is changed on its own: the value read stays as a fresh read
    // of the same bytes has it.
    {
        Value copy = *value;
        changeOnePath(copy, size);
        if (exact(copy, *value)) __builtin_trap();
        const auto fresh = parse(bytes, &error);
        if (!fresh || !exact(*fresh, *value)) __builtin_trap();
    }

    // The binary form carries every value but text that is not UTF-8.
    std::string problem;
    const std::string binary = emitBinary(*value, &problem);
    if (problem.empty()) {
        const auto again = parse(binary, &error);
        if (!again || !exact(*again, *value)) __builtin_trap();
    }

    const std::string xml = emitXML(*value, &problem);
    if (!problem.empty()) return 0;
    const auto back = parse(xml, &error);
    if (!back || !same(*back, *value)) __builtin_trap();
    return 0;
}
