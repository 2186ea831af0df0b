// A JSON Schema check for the subset schemas/reports.schema.json uses: type (one or a
// list), enum, minimum, properties, required, additionalProperties false, items, anyOf and
// local references ("#/$defs/..."). Any other keyword in the schema is a failure, so that
// the schema cannot quietly rely on something this check skips.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The problems of Document against Schema, each naming the place ("/images/0/status");
// empty when it conforms.
std::vector<std::string> SchemaProblems(const nlohmann::json &Schema, const nlohmann::json &Document);
