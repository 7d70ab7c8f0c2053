#pragma once
// Records that only carry a command's answer or an event payload. Written only.
#include <optional>
#include <string>
#include <vector>

#include "model/canvas.hpp"
#include "model/json_writer.hpp"
#include "model/library.hpp"
#include "model/settings.hpp"

namespace vantoro {

// Keys: configured, maskedKey.
struct KieKeyStatus {
  bool configured = false;
  std::optional<std::string> masked_key;

  bool operator==(const KieKeyStatus&) const = default;
};

// Keys: apiKey, settings, projects, activeProject, personas, templateLibrary,
// productLogos.
struct BootstrapPayload {
  KieKeyStatus api_key;
  AppSettings settings;
  std::vector<ProjectSummary> projects;
  ProjectBundle active_project;
  std::vector<Persona> personas;
  TemplateLibrary template_library;
  std::vector<ProductLogo> product_logos;

  bool operator==(const BootstrapPayload&) const = default;
};

// Keys: batch, resultCards.
struct BatchDispatchResult {
  GenerationBatch batch;
  std::vector<ResultCard> result_cards;

  bool operator==(const BatchDispatchResult&) const = default;
};

// Keys: localFilePath, title.
struct ImportedAdHocImage {
  std::string local_file_path;
  std::string title;

  bool operator==(const ImportedAdHocImage&) const = default;
};

// Keys: cover, exportWarning, resultCardPresent.
struct HistoryCoverAddedPayload {
  HistoryCover cover;
  std::optional<std::string> export_warning;
  bool result_card_present = false;

  bool operator==(const HistoryCoverAddedPayload&) const = default;
};

// Keys: kind ("enter", "over", "drop", "leave"), clientX, clientY, paths,
// imagePaths.
struct NativeFileDropPayload {
  std::string kind;
  double client_x = 0.0;
  double client_y = 0.0;
  std::vector<std::string> paths;
  std::vector<std::string> image_paths;

  bool operator==(const NativeFileDropPayload&) const = default;
};

void write_json(std::string& out, const KieKeyStatus& status);
void write_json(std::string& out, const BootstrapPayload& payload);
void write_json(std::string& out, const BatchDispatchResult& result);
void write_json(std::string& out, const ImportedAdHocImage& image);
void write_json(std::string& out, const HistoryCoverAddedPayload& payload);
void write_json(std::string& out, const NativeFileDropPayload& payload);

}  // namespace vantoro
