#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Loads arbitrary bytes as the script file and checks what must hold for any
// input: no crash, the same result however the reads fall, a load that either
// commits a consistent recording or changes nothing and says why. Shared by the
// fuzz target and the test that replays its findings.
namespace varnolt::fuzzing {

// Writes `bytes` as the script file in `directory` and loads it through the
// program's own load path. Returns an empty text when every rule held, else
// one line per broken rule.
std::string CheckScriptBytes(std::string_view bytes, const std::filesystem::path& directory);

}  // namespace varnolt::fuzzing
