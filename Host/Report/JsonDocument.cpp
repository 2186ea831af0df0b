#include "JsonDocument.h"

#include "EscapeText.h"

namespace Reports {

namespace {

// In place: a report's document is the largest thing a run holds, and a copy would double it.
void Escape(nlohmann::ordered_json &Value) {
  if (Value.is_string()) {
    std::string &Text = Value.get_ref<std::string &>();
    Text = Common::EscapeForOutput(Text, false);
    return;
  }
  if (Value.is_array()) {
    for (nlohmann::ordered_json &Item : Value) Escape(Item);
    return;
  }
  if (!Value.is_object()) return;
  bool KeysSafe = true;
  for (auto Item = Value.begin(); Item != Value.end(); ++Item) {
    Escape(Item.value());
    KeysSafe = KeysSafe && Common::EscapeForOutput(Item.key(), false) == Item.key();
  }
  if (KeysSafe) return;
  nlohmann::ordered_json Renamed = nlohmann::ordered_json::object();
  for (auto Item = Value.begin(); Item != Value.end(); ++Item) {
    Renamed[Common::EscapeForOutput(Item.key(), false)] = std::move(Item.value());
  }
  Value = std::move(Renamed);
}

}  // namespace

std::string JsonDocument(nlohmann::ordered_json &&Document) {
  Escape(Document);
  return Document.dump(2) + "\n";
}

}  // namespace Reports
