#include "pageinfo/head_watch.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <libxml/HTMLparser.h>

namespace linkhaven::pageinfo {

struct HeadWatch::Parser {
    htmlSAXHandler sax{};
    htmlParserCtxtPtr context = nullptr;
    bool wide = false;  // UTF-16
    std::string held;   // received, not yet handed to the parser
    ~Parser() {
        if (context) htmlFreeParserCtxt(context);
    }
};

namespace {

bool named(const xmlChar* name, const char* wanted) {
    return name && xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>(wanted)) == 0;
}

void on_start(void* data, const xmlChar* name, const xmlChar**) {
    if (named(name, "body") || named(name, "frameset")) *static_cast<bool*>(data) = true;
}

void on_end(void* data, const xmlChar* name) {
    if (named(name, "head")) *static_cast<bool*>(data) = true;
}

}  // namespace

HeadWatch::HeadWatch() : parser_(std::make_unique<Parser>()) {
    // Only the element events: no tree is built, nothing is reported.
    parser_->sax.startElement = on_start;
    parser_->sax.endElement = on_end;
}

HeadWatch::~HeadWatch() = default;

bool HeadWatch::feed(const char* data, std::size_t size) {
    if (ended_ || size == 0) return ended_;
    if (!started_) {
        started_ = true;
        // Latin-1 takes every byte as some character, so no charset's bytes make the parser give
        // up, and the markup still reads right. A byte-order mark is not text before the markup.
        xmlCharEncoding encoding = XML_CHAR_ENCODING_8859_1;
        const std::string_view start(data, size);
        if (start.starts_with("\xEF\xBB\xBF")) {
            data += 3;
            size -= 3;
        } else if (start.starts_with("\xFF\xFE")) {
            encoding = XML_CHAR_ENCODING_UTF16LE;
            parser_->wide = true;
            data += 2;
            size -= 2;
        } else if (start.starts_with("\xFE\xFF")) {
            encoding = XML_CHAR_ENCODING_UTF16BE;
            parser_->wide = true;
            data += 2;
            size -= 2;
        }
        parser_->context = htmlCreatePushParserCtxt(&parser_->sax, &ended_, nullptr, 0, nullptr, encoding);
        if (!parser_->context) return false;
        htmlCtxtUseOptions(parser_->context, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                                 HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
    }
    if (!parser_->context) return false;
    // libxml2's push parser loses its place when a piece ends inside a script or a comment: it is
    // handed the bytes up to the last '>' only, which ends a tag far more often than not, and the
    // rest waits for the next piece. (In UTF-16 a '>' byte is half a character, so there it is not.)
    std::string_view ready;
    std::size_t fed = 0;
    if (parser_->wide) {
        ready = std::string_view(data, size);
    } else {
        parser_->held.append(data, size);
        const auto last = parser_->held.rfind('>');
        if (last == std::string::npos) return false;
        fed = last + 1;
        ready = std::string_view(parser_->held).substr(0, fed);
    }
    // libxml2 takes an int length; the fetch hands over far smaller pieces than that.
    while (!ready.empty() && !ended_) {
        const std::size_t piece = std::min<std::size_t>(ready.size(), 65536);
        htmlParseChunk(parser_->context, ready.data(), static_cast<int>(piece), 0);
        ready.remove_prefix(piece);
    }
    if (!parser_->wide) parser_->held.erase(0, fed);
    return ended_;
}

}  // namespace linkhaven::pageinfo
