/*
 * Appends command answers and event payloads to a buffer as JSON objects, mostly by composing
 * records that have writers of their own. A payload names its members in order, and overload
 * resolution picks the writer for each one, down through lists and nested records. A new member
 * type therefore needs its own write_json overload before it can be used here.
 */
#include "model/payloads.hpp"

namespace vantoro {

void write_json(std::string& out, const KieKeyStatus& s) {
  ObjectWriter(out).field("configured", s.configured).field("maskedKey", s.masked_key).end();
}

void write_json(std::string& out, const BootstrapPayload& p) {
  ObjectWriter(out)
      .field("apiKey", p.api_key)
      .field("settings", p.settings)
      .field("projects", p.projects)
      .field("activeProject", p.active_project)
      .field("personas", p.personas)
      .field("templateLibrary", p.template_library)
      .field("productLogos", p.product_logos)
      .end();
}

void write_json(std::string& out, const BatchDispatchResult& r) {
  ObjectWriter(out).field("batch", r.batch).field("resultCards", r.result_cards).end();
}

void write_json(std::string& out, const ImportedAdHocImage& i) {
  ObjectWriter(out).field("localFilePath", i.local_file_path).field("title", i.title).end();
}

void write_json(std::string& out, const HistoryCoverAddedPayload& p) {
  ObjectWriter(out)
      .field("cover", p.cover)
      .field("exportWarning", p.export_warning)
      .field("resultCardPresent", p.result_card_present)
      .end();
}

// The coordinates are doubles, so 60 is written as 60.0, and a coordinate that is not finite is
// written as null.
void write_json(std::string& out, const NativeFileDropPayload& p) {
  ObjectWriter(out)
      .field("kind", p.kind)
      .field("clientX", p.client_x)
      .field("clientY", p.client_y)
      .field("paths", p.paths)
      .field("imagePaths", p.image_paths)
      .end();
}

}  // namespace vantoro
