#pragma once

#include <cstddef>
#include <memory>

namespace linkhaven::pageinfo {

/// Follows an HTML document as it arrives and tells when its head has ended (the parser closed the
/// head element or opened the body, as a browser's parser would), so a fetch can stop there: all a
/// page says about itself is in its head. Works on the bytes of any ASCII-compatible charset without
/// knowing which one: markup is ASCII in all of them.
class HeadWatch {
public:
    HeadWatch();
    ~HeadWatch();
    HeadWatch(const HeadWatch&) = delete;
    HeadWatch& operator=(const HeadWatch&) = delete;

    /// Feeds the next bytes of the document; true once the head has ended.
    bool feed(const char* data, std::size_t size);
    bool head_ended() const { return ended_; }

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
    bool ended_ = false;
    bool started_ = false;
};

}  // namespace linkhaven::pageinfo
