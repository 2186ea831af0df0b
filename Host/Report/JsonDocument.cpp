#include "JsonDocument.h"

#include "EscapeText.h"

namespace Reports {

namespace {

// In place: a report's document is the largest thing a run holds, and a copy would double it.
void Escape(nlohmann::ordered_json &Value) {
  if (Value.is_string()) {
    std::string &Text = Value.get_ref<std::string &>();
    Text = Common::EscapeText(Text);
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
    KeysSafe = KeysSafe && Common::EscapeText(Item.key()) == Item.key();
  }
  if (KeysSafe) return;
  nlohmann::ordered_json Renamed = nlohmann::ordered_json::object();
  for (auto Item = Value.begin(); Item != Value.end(); ++Item) {
    Renamed[Common::EscapeText(Item.key())] = std::move(Item.value());
  }
  Value = std::move(Renamed);
}

}  // namespace

std::string JsonDocument(nlohmann::ordered_json &&Document, const std::vector<nlohmann::ordered_json::json_pointer> &Texts) {
  // The texts are set aside while the rest is escaped, then put back made safe as documents.
  std::vector<std::string> Kept;
  for (const nlohmann::ordered_json::json_pointer &Where : Texts) {
    Kept.push_back(std::move(Document.at(Where).get_ref<std::string &>()));
    Document.at(Where) = nullptr;
  }
  Escape(Document);
  for (size_t I = 0; I < Texts.size(); ++I) Document.at(Texts[I]) = Common::EscapeForOutput(Kept[I]);
  return Document.dump(2) + "\n";
}

}  // namespace Reports
