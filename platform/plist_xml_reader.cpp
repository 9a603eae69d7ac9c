// XML property lists: an expat reader that checks the document's events
// and hands them on to be built into values.
#include <expat.h>

#include <memory>
#include <string>

#include "platform/plist_builder.h"
#include "platform/plist_internal.h"
#include "platform/text.h"

namespace kit::plist {
namespace {

// What a message shows of the document: its start, control characters
// escaped, so that the reason stays one short line.
constexpr size_t kQuoted = 40;
std::string quoted(std::string_view text) {
    return "\"" + printable(text.substr(0, kQuoted)) + "\"";
}

// The element names, told apart by their first letter and then one
// comparison, which keeps the hot path of the reader short.
enum class Tag { Plist, Dict, Array, Key, String, Integer, Real, Date, Data, True, False, Unknown };

template <size_t N>
bool named(const char* name, const char (&literal)[N]) {
    // Stops at the first difference, so never reads past a shorter name.
    for (size_t i = 0; i < N; ++i)
        if (name[i] != literal[i]) return false;
    return true;
}

Tag tagOf(const char* name) {
    switch (name[0]) {
        case 'k':
            return named(name, "key") ? Tag::Key : Tag::Unknown;
        case 's':
            return named(name, "string") ? Tag::String : Tag::Unknown;
        case 'd':
            if (named(name, "dict")) return Tag::Dict;
            if (named(name, "date")) return Tag::Date;
            return named(name, "data") ? Tag::Data : Tag::Unknown;
        case 'a':
            return named(name, "array") ? Tag::Array : Tag::Unknown;
        case 'i':
            return named(name, "integer") ? Tag::Integer : Tag::Unknown;
        case 'r':
            return named(name, "real") ? Tag::Real : Tag::Unknown;
        case 't':
            return named(name, "true") ? Tag::True : Tag::Unknown;
        case 'f':
            return named(name, "false") ? Tag::False : Tag::Unknown;
        case 'p':
            return named(name, "plist") ? Tag::Plist : Tag::Unknown;
        default:
            return Tag::Unknown;
    }
}

}  // namespace

struct XMLReader::State {
    enum class Leaf { None, String, Key, Integer, Real, Date, Data, True, False };
    struct Frame {
        bool dict;
        bool haveKey;  // a key waits for its value
    };

    XML_Parser parser = nullptr;
    std::vector<Frame> frames;
    std::string lastKey;  // for messages
    std::unique_ptr<ValueSink> sink;
    Leaf leaf = Leaf::None;
    bool collect = false;  // the leaf takes text
    const char* leafName = "";
    std::string text;
    bool inPlist = false;
    bool inDoctype = false;
    // Values started so far, the root included, and keys: an entry of a
    // dictionary costs about as much memory as two values.
    size_t values = 0;
    bool sawValue = false;
    std::string error;
    ReadError::Kind kind = ReadError::Kind::Malformed;

    void fail(const std::string& reason, ReadError::Kind why = ReadError::Kind::Malformed) {
        if (!error.empty()) return;
        kind = why;
        error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " + reason;
        XML_StopParser(parser, XML_FALSE);
    }

    // Whether a value may come here; a dictionary's key is then used up.
    bool valueFits() {
        if (frames.empty()) return true;
        Frame& top = frames.back();
        if (!top.dict) return true;
        if (!top.haveKey) {
            fail("a value in <dict> without its <key>");
            return false;
        }
        top.haveKey = false;
        return true;
    }

    void deliver(Value value) {
        if (valueFits()) sink->value(std::move(value));
    }

    void openContainer(bool dict) {
        frames.push_back({dict, false});
        sink->open(dict);
    }

    void start(const char* name) {
        if (leaf != Leaf::None)
            return fail(std::string("<") + name + "> inside <" + leafName + ">");
        const Tag tag = tagOf(name);
        if (tag == Tag::Plist) {
            if (inPlist || sawValue || !frames.empty()) return fail("<plist> inside a value");
            inPlist = true;
            return;
        }
        if (frames.empty()) {
            if (sawValue) return fail("more than one value in <plist>");
            sawValue = true;
        } else if (frames.back().dict && !frames.back().haveKey && tag != Tag::Key) {
            return fail(std::string("<") + name + "> in <dict> without its <key>");
        }
        if (tag != Tag::Unknown && ++values > kMaxValues)
            return fail("more than " + std::to_string(kMaxValues) + " values and keys",
                        ReadError::Kind::TooLarge);
        switch (tag) {
            case Tag::Dict:
            case Tag::Array:
                if (frames.size() >= kMaxNesting)
                    return fail("values nested deeper than " + std::to_string(kMaxNesting) +
                                " levels");
                return openContainer(tag == Tag::Dict);
            case Tag::Key:
                if (frames.empty() || !frames.back().dict) return fail("<key> outside a <dict>");
                return startLeaf(Leaf::Key, "key");
            case Tag::String:
                return startLeaf(Leaf::String, "string");
            case Tag::Integer:
                return startLeaf(Leaf::Integer, "integer");
            case Tag::Real:
                return startLeaf(Leaf::Real, "real");
            case Tag::Date:
                return startLeaf(Leaf::Date, "date");
            case Tag::Data:
                return startLeaf(Leaf::Data, "data");
            case Tag::True:
                return startLeaf(Leaf::True, "true");
            case Tag::False:
                return startLeaf(Leaf::False, "false");
            case Tag::Plist:
            case Tag::Unknown:
                break;
        }
        fail(std::string("unknown element <") + name + ">");
    }

    void startLeaf(Leaf kind, const char* name) {
        leaf = kind;
        collect = kind != Leaf::True && kind != Leaf::False;
        leafName = name;
        text.clear();
    }

    void end() {
        if (leaf != Leaf::None) return endLeaf();
        if (frames.empty()) {  // </plist>
            inPlist = false;
            return;
        }
        const Frame top = frames.back();
        frames.pop_back();
        if (top.dict && top.haveKey) return fail("key " + quoted(lastKey) + " without a value");
        // The container itself is the value its parent takes.
        if (valueFits()) sink->close();
    }

    void endLeaf() {
        const Leaf done = leaf;
        leaf = Leaf::None;
        collect = false;
        switch (done) {
            case Leaf::Key: {
                Frame& top = frames.back();
                if (top.haveKey) return fail("key " + quoted(lastKey) + " without a value");
                top.haveKey = true;
                lastKey.assign(text, 0, kQuoted);
                return sink->key(text);
            }
            case Leaf::String:
                if (valueFits()) sink->string(text);
                return;
            case Leaf::Integer:
                if (auto n = parseInteger(text)) return deliver(std::move(*n));
                return fail("bad <integer> " + quoted(trimmed(text)));
            case Leaf::Real:
                if (auto r = parseReal(text)) return deliver(Value(*r));
                return fail("bad <real> " + quoted(trimmed(text)));
            case Leaf::Date:
                if (auto d = parseDate(text)) return deliver(Value(*d));
                return fail("bad <date> " + quoted(trimmed(text)));
            case Leaf::Data:
                if (auto b = decodeBase64(text)) return deliver(Value(Data{std::move(*b)}));
                return fail("bad base64 in <data>");
            case Leaf::True:
                return deliver(Value(true));
            case Leaf::False:
                return deliver(Value(false));
            case Leaf::None:
                return;
        }
    }

    void characters(const char* s, int len) {
        if (collect) {
            text.append(s, static_cast<size_t>(len));
            return;
        }
        for (int i = 0; i < len; ++i) {
            if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
                return fail(leaf == Leaf::None ? "text outside a value"
                                               : std::string("text inside <") + leafName + ">");
        }
    }

    // Callbacks from expat; once a failure is recorded they do nothing.
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
        auto* s = static_cast<State*>(self);
        if (s->error.empty()) s->start(name);
    }
    static void XMLCALL onEnd(void* self, const XML_Char*) {
        auto* s = static_cast<State*>(self);
        if (s->error.empty()) s->end();
    }
    static void XMLCALL onText(void* self, const XML_Char* text, int len) {
        auto* s = static_cast<State*>(self);
        if (s->error.empty()) s->characters(text, len);
    }
    // Entity declarations are how expansion attacks start, and a property
    // list has no use for them: a document that declares any is refused.
    // Other declarations (writers emit an empty "[]") change nothing here.
    static void XMLCALL onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
        static_cast<State*>(self)->fail("entity declaration");
    }
    // A parameter entity reference is never read, and expat would then skip
    // the declarations after it unseen: refused as well.
    static void XMLCALL onDoctypeStart(void* self, const XML_Char*, const XML_Char*,
                                       const XML_Char*, int) {
        static_cast<State*>(self)->inDoctype = true;
    }
    static void XMLCALL onDoctypeEnd(void* self) { static_cast<State*>(self)->inDoctype = false; }
    static void XMLCALL onUnhandled(void* self, const XML_Char* text, int len) {
        auto* s = static_cast<State*>(self);
        if (s->inDoctype && len > 0 && text[0] == '%') s->fail("parameter entity reference");
    }
    // A reference to an entity that nothing declares (expat skips it when
    // the document names an external DTD) would silently lose text.
    static void XMLCALL onSkippedEntity(void* self, const XML_Char* name, int) {
        static_cast<State*>(self)->fail(std::string("undefined entity &") + name + ";");
    }
};

XMLReader::XMLReader(bool buildBeside, const Pruning* pruning) : s_(new State) {
    s_->sink = makeValueSink(buildBeside, pruning);
    s_->parser = XML_ParserCreate(nullptr);
    XML_SetUserData(s_->parser, s_);
    XML_SetElementHandler(s_->parser, State::onStart, State::onEnd);
    XML_SetCharacterDataHandler(s_->parser, State::onText);
    XML_SetEntityDeclHandler(s_->parser, State::onEntityDecl);
    XML_SetSkippedEntityHandler(s_->parser, State::onSkippedEntity);
    XML_SetDoctypeDeclHandler(s_->parser, State::onDoctypeStart, State::onDoctypeEnd);
    // The expanding variant, so that entity references still reach the
    // handlers above rather than this one.
    XML_SetDefaultHandlerExpand(s_->parser, State::onUnhandled);
    // External entities and the external DTD are never loaded.
    XML_SetParamEntityParsing(s_->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

XMLReader::~XMLReader() {
    XML_ParserFree(s_->parser);
    delete s_;
}

namespace {

bool parsed(XML_Status status, XML_Parser parser, std::string& error, ReadError::Kind& kind) {
    if (status == XML_STATUS_OK) return true;
    if (error.empty()) {
        const XML_Error code = XML_GetErrorCode(parser);
        kind = code == XML_ERROR_NO_MEMORY ? ReadError::Kind::TooLarge : ReadError::Kind::Malformed;
        error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " +
                XML_ErrorString(code);
    }
    return false;
}

}  // namespace

bool XMLReader::feed(const char* bytes, size_t size, bool last) {
    if (!s_->error.empty()) return false;
    return parsed(XML_Parse(s_->parser, bytes, static_cast<int>(size), last), s_->parser, s_->error,
                  s_->kind);
}

char* XMLReader::buffer(size_t size) {
    if (!s_->error.empty()) return nullptr;
    void* room = XML_GetBuffer(s_->parser, static_cast<int>(size));
    if (!room) parsed(XML_STATUS_ERROR, s_->parser, s_->error, s_->kind);
    return static_cast<char*>(room);
}

bool XMLReader::feedBuffer(size_t size, bool last) {
    if (!s_->error.empty()) return false;
    return parsed(XML_ParseBuffer(s_->parser, static_cast<int>(size), last), s_->parser, s_->error,
                  s_->kind);
}

std::optional<Value> XMLReader::finish(ReadError* error) {
    ReadError unbuilt;
    std::optional<Value> value = s_->sink->finish(unbuilt);
    if (s_->error.empty()) {
        s_->error = std::move(unbuilt.message);
        s_->kind = unbuilt.kind;
    }
    if (!s_->error.empty()) {
        if (error) *error = {s_->kind, s_->error};
        return std::nullopt;
    }
    return value;
}

}  // namespace kit::plist
