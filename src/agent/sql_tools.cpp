// The SQL route and the database tools.
#include "agent/agent.h"

namespace agent {

bool read_only_text(std::string_view sql) {
  std::string low;
  low.reserve(sql.size());
  for (char c : sql) low.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::size_t start = low.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string::npos) return false;
  std::string_view head = std::string_view(low).substr(start);
  bool listed = false;
  for (const char* word : {"select", "with", "show", "describe", "explain", "table", "values"})
    listed |= head.starts_with(word);
  if (!listed) return false;
  // SELECT ... INTO OUTFILE/DUMPFILE writes a file on the database host, which no
  // read-only transaction prevents. Comments and runs of white space between the
  // two words count as one space.
  std::string flat;
  for (std::size_t i = 0; i < low.size();) {
    if (low.compare(i, 2, "/*") == 0) {
      std::size_t end = low.find("*/", i + 2);
      i = end == std::string::npos ? low.size() : end + 2;
      flat.push_back(' ');
    } else if (low.compare(i, 2, "--") == 0 || low[i] == '#') {
      std::size_t end = low.find('\n', i);
      i = end == std::string::npos ? low.size() : end + 1;
      flat.push_back(' ');
    } else if (std::isspace(static_cast<unsigned char>(low[i]))) {
      if (flat.empty() || flat.back() != ' ') flat.push_back(' ');
      ++i;
    } else {
      flat.push_back(low[i++]);
    }
    if (flat.size() >= 2 && flat.back() == ' ' && flat[flat.size() - 2] == ' ') flat.pop_back();
  }
  return flat.find("into outfile") == std::string::npos && flat.find("into dumpfile") == std::string::npos;
}

asio::awaitable<core::Result<Json>> sql_route(const Env&, const AgentJob& job) {
  co_return core::fail("Bilinmeyen iş: {}", job.kind);
}

}  // namespace agent
