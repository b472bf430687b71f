#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace linkhaven::app {

/// What another program may hand over to be kept: a "linkhaven://add?url=…&title=…&note=…" address
/// (the desktop's handler for the scheme) or a bare address on the command line.
struct AddRequest {
    std::string url;
    std::string title;
    std::string note;
};

/// Why nothing opens, in the words shown to the user.
struct IncomingRefusal {
    std::string message;
};

using Incoming = std::variant<AddRequest, IncomingRefusal>;

/// No parameter (decoded, in bytes) may be longer: an address from outside is not a document.
inline constexpr std::size_t kMaxIncomingParameter = 8 * 1024;

/// What one incoming argument means. Only http, https, ftp and file addresses are taken; an address
/// with spaces, quotes or non-ASCII text is taken as it is, since it is the user's to keep.
Incoming read_incoming(std::string_view argument);

/// The scheme of `address` in lower case when it is one that may be kept (http, https, ftp, file)
/// and the address has what that scheme needs (a host, or a path for file), else empty.
std::string keepable_scheme(std::string_view address);

}  // namespace linkhaven::app
