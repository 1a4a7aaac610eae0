/*
 * Picks the interface names of default routes out of a routing table's text, line by line. Each
 * line is split into views of the caller's text, and only the names that match are copied into the
 * result, so it outlives that text.
 */
#include "platform/net_routes.h"

namespace ondira {

namespace {

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        // Blanks at the end of a line leave `start` at the end, and no empty field is added.
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

}  // namespace

std::vector<std::string> parse_default_route_interfaces(std::string_view route_table) {
    std::vector<std::string> names;
    bool header = true;
    while (!route_table.empty()) {
        std::size_t end = route_table.find('\n');
        std::string_view line = route_table.substr(0, end);
        // A last line without a line break is taken whole and empties the view, which ends the
        // loop.
        route_table.remove_prefix(end == std::string_view::npos ? route_table.size() : end + 1);
        if (header) {  // "Iface Destination Gateway ..."
            header = false;
            continue;
        }
        auto fields = fields_of(line);
        if (fields.size() < 2) continue;
        // An interface with two default routes is listed twice.
        if (fields[1] == "00000000") names.emplace_back(fields[0]);
    }
    return names;
}

}  // namespace ondira
