/*
 * Walks a schema and a document together, collecting readable problems instead of stopping at the
 * first. Check resolves a reference, tests the value itself, then recurses into members and
 * elements, extending the path as it goes. Faults of the document are appended to the caller's
 * list, while a schema this checker cannot handle throws. The separate output list lets anyOf try
 * a choice without reporting its problems.
 */
#include "JsonSchema.h"

#include <set>

namespace {

using nlohmann::json;

struct Checker {
  const json &Root;
  std::vector<std::string> Problems;

  // Returns a reference into the schema rather than a copy, so the schema must outlive the
  // checker. For "#/$defs/image" the eight-character prefix is cut and "image" is looked up; at()
  // throws when there is no such definition.
  const json &Resolve(const json &Schema) {
    if (!Schema.contains("$ref")) return Schema;
    std::string Ref = Schema.at("$ref");
    const std::string Prefix = "#/$defs/";
    if (Ref.rfind(Prefix, 0) != 0) throw std::runtime_error("unsupported $ref " + Ref);
    return Root.at("$defs").at(Ref.substr(Prefix.size()));
  }

  static bool HasType(const json &Value, const std::string &Type) {
    if (Type == "object") return Value.is_object();
    if (Type == "array") return Value.is_array();
    if (Type == "string") return Value.is_string();
    if (Type == "boolean") return Value.is_boolean();
    if (Type == "null") return Value.is_null();
    // The number 3 passes as both "integer" and "number", 3.5 only as "number".
    if (Type == "integer") return Value.is_number_integer();
    if (Type == "number") return Value.is_number();
    throw std::runtime_error("unsupported type " + Type);
  }

  // Problems of Value against Schema, appended to Out.
  void Check(const json &SchemaRef, const json &Value, const std::string &Where, std::vector<std::string> &Out) {
    const json &Schema = Resolve(SchemaRef);
    static const std::set<std::string> Known = {
        "$schema", "$id",        "title",    "description",          "$defs", "$ref", "type", "enum",
        "minimum", "properties", "required", "additionalProperties", "items", "anyOf"};
    for (auto &[Key, Unused] : Schema.items()) {
      if (!Known.count(Key)) throw std::runtime_error("unsupported keyword " + Key + " at " + Where);
    }
    if (Schema.contains("type")) {
      std::vector<std::string> Types = Schema["type"].is_array()
                                           ? Schema["type"].get<std::vector<std::string>>()
                                           : std::vector<std::string>{Schema["type"].get<std::string>()};
      bool Any = false;
      for (const std::string &Type : Types) Any = Any || HasType(Value, Type);
      if (!Any) {
        Out.push_back(Where + ": " + Value.dump() + " is not of type " + Schema["type"].dump());
        // After a type mismatch the remaining keywords would only add follow-on problems, so this
        // value is left.
        return;
      }
    }
    if (Schema.contains("enum")) {
      bool Found = false;
      for (const json &Allowed : Schema["enum"]) Found = Found || Allowed == Value;
      if (!Found) Out.push_back(Where + ": " + Value.dump() + " is none of " + Schema["enum"].dump());
    }
    if (Schema.contains("minimum") && Value.is_number() && Value.get<double>() < Schema["minimum"].get<double>()) {
      Out.push_back(Where + ": " + Value.dump() + " is below " + Schema["minimum"].dump());
    }
    if (Schema.contains("anyOf")) {
      std::vector<std::string> First;  // the problems of the nearest choice
      bool Matched = false;
      for (const json &Option : Schema["anyOf"]) {
        std::vector<std::string> Mine;
        Check(Option, Value, Where, Mine);
        if (Mine.empty()) Matched = true;
        // Ties keep the earlier choice: problem counts 3, 1, 1 leave the second choice's list. A
        // match empties First and a later choice may refill it, which does no harm because First
        // is read only when nothing matched.
        if (First.empty() || Mine.size() < First.size()) First = Mine;  // the nearest choice
      }
      if (!Matched) {
        Out.push_back(Where + ": matches no choice of anyOf");
        Out.insert(Out.end(), First.begin(), First.end());
      }
    }
    if (Value.is_object()) {
      // A named object, because Properties is a reference and needs something that lives as long
      // as the loops below.
      const json Empty = json::object();
      const json &Properties = Schema.contains("properties") ? Schema["properties"] : Empty;
      if (Schema.contains("required")) {
        for (const json &Key : Schema["required"]) {
          if (!Value.contains(Key.get<std::string>())) Out.push_back(Where + ": no key " + Key.dump());
        }
      }
      for (auto &[Key, Member] : Value.items()) {
        // A key without a property schema is accepted unchecked unless additionalProperties is
        // false.
        if (Properties.contains(Key)) {
          Check(Properties[Key], Member, Where + "/" + Key, Out);
        } else if (Schema.contains("additionalProperties") && Schema["additionalProperties"] == false) {
          Out.push_back(Where + ": key \"" + Key + "\" is not in the schema");
        }
      }
    }
    if (Value.is_array() && Schema.contains("items")) {
      for (size_t I = 0; I < Value.size(); ++I) Check(Schema["items"], Value[I], Where + "/" + std::to_string(I), Out);
    }
  }
};

}  // namespace

std::vector<std::string> SchemaProblems(const nlohmann::json &Schema, const nlohmann::json &Document) {
  Checker Check{Schema, {}};
  // The path starts empty and grows by one segment per level: "/images", "/images/0",
  // "/images/0/status".
  Check.Check(Schema, Document, "", Check.Problems);
  return Check.Problems;
}
