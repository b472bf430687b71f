#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace linkhaven::app {

/// Makes sure `folder` exists and can take new data: creates it, writes one block into a small file
/// there and removes the file again. Answers the problem ("<folder>: <system reason>"), or nothing
/// when the folder can be written. A full file system still accepts an empty file, hence the block.
std::optional<std::string> folder_write_problem(const std::filesystem::path& folder);

}  // namespace linkhaven::app
