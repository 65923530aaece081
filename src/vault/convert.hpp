#pragma once
// Document conversion: one Markdown text to a Word document, a PDF file or an HTML page, made by
// the sidecar program pandoc in a scratch folder of its own under the temporary folder.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/command.hpp"

namespace norvel::vault {

// Numbers the scratch folders of this process; a refused target does not take a number.
extern std::atomic<std::uint64_t> CONVERT_DIR_COUNTER;

enum class ConvertTarget { pdf, word, html };

struct TargetRow {
    ConvertTarget target;
    std::string_view extension;  // of the output file
};

// The row of the target table matching `target` exactly, if any.
std::optional<TargetRow> find_target(std::string_view target);

// Converts `markdown` to `target`, giving the output file's bytes or the failure text the page
// receives. `app` gives the resource folder (for the Word reference document) and the sidecar
// service that runs pandoc.
std::expected<host::Bytes, std::string> convert_markdown(std::string_view markdown, std::string_view target,
                                                         host::App& app);

host::Answer convert_to(host::Call& call);

}  // namespace norvel::vault
