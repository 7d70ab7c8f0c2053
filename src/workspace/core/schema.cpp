// The database schema at version 9. Every table is created only when missing,
// so running the script on an existing database changes nothing that exists.
// Besides the CREATE TABLE statements, the script names no column that the
// upgrade may still have to add (the settings row is inserted by its id only),
// so it runs on a database of any older version; the upgrade then adds the
// missing columns.
#include "workspace/core/store.hpp"

namespace vantoro {

namespace {

// Deleting a project cascades to its generator cards, batches, result cards and canvas image
// cards, while generation_jobs and history_covers hold only a copied project id and name with no
// reference, so their rows outlive the project. template_items refers to its group without a
// cascade, so a group that still has items can't be deleted. SQLite acts on these references only
// while foreign_keys is on for the connection. CHECK (id = 1) limits app_settings to one row, and
// since the INSERT gives nothing but the id, each other NOT NULL column there needs a default, or
// OR IGNORE would silently skip the row.
constexpr std::string_view kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS app_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  theme TEXT NOT NULL DEFAULT 'light',
  proxy_mode TEXT NOT NULL DEFAULT 'system',
  manual_proxy_url TEXT NOT NULL DEFAULT 'http://127.0.0.1:7890',
  auto_export_enabled INTEGER NOT NULL DEFAULT 0,
  auto_export_dir TEXT NOT NULL DEFAULT '',
  preferred_ratios_json TEXT NOT NULL DEFAULT '["3:4"]',
  has_customized_ratios INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO app_settings (id) VALUES (1);

CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  seeded_initial_card INTEGER NOT NULL DEFAULT 0,
  viewport_json TEXT NOT NULL DEFAULT '{"x":60,"y":60,"zoom":0.9}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS generator_cards (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  workflow_id TEXT NOT NULL,
  source_result_card_id TEXT,
  pos_x REAL NOT NULL,
  pos_y REAL NOT NULL,
  params_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS generation_batches (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  generator_card_id TEXT NOT NULL REFERENCES generator_cards(id) ON DELETE CASCADE,
  workflow_id TEXT NOT NULL,
  requires_persona INTEGER NOT NULL DEFAULT 1,
  batch_index INTEGER NOT NULL,
  quality_tier TEXT NOT NULL,
  bound_model TEXT NOT NULL,
  resolution TEXT NOT NULL DEFAULT '2K',
  prompt_snapshot TEXT NOT NULL,
  params_snapshot_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS generation_jobs (
  id TEXT PRIMARY KEY,
  result_card_id TEXT NOT NULL,
  batch_id TEXT NOT NULL,
  project_id_snapshot TEXT NOT NULL,
  project_name_snapshot TEXT NOT NULL,
  workflow_id TEXT NOT NULL,
  requires_persona INTEGER NOT NULL,
  aspect_ratio TEXT NOT NULL,
  quality_tier TEXT NOT NULL,
  bound_model TEXT NOT NULL,
  resolution TEXT NOT NULL,
  title_snapshot TEXT NOT NULL,
  params_snapshot_json TEXT NOT NULL,
  attempt_seq INTEGER NOT NULL DEFAULT 1,
  status TEXT NOT NULL,
  task_id TEXT,
  history_cover_id TEXT,
  local_file_path TEXT,
  export_warning TEXT,
  error_code TEXT,
  error_message TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS result_cards (
  id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  batch_id TEXT NOT NULL REFERENCES generation_batches(id) ON DELETE CASCADE,
  generator_card_id TEXT NOT NULL REFERENCES generator_cards(id) ON DELETE CASCADE,
  aspect_ratio TEXT NOT NULL,
  title_snapshot TEXT NOT NULL DEFAULT '',
  pos_x REAL NOT NULL,
  pos_y REAL NOT NULL,
  attempt_seq INTEGER NOT NULL DEFAULT 1,
  revision INTEGER NOT NULL DEFAULT 1,
  status TEXT NOT NULL,
  task_id TEXT,
  history_cover_id TEXT,
  local_file_path TEXT,
  export_warning TEXT,
  error_code TEXT,
  error_message TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS history_covers (
  id TEXT PRIMARY KEY,
  project_id_snapshot TEXT NOT NULL,
  project_name_snapshot TEXT NOT NULL,
  workflow_id TEXT NOT NULL,
  aspect_ratio TEXT NOT NULL,
  quality_tier TEXT NOT NULL,
  title_snapshot TEXT NOT NULL,
  local_file_path TEXT NOT NULL,
  export_warning TEXT,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS personas (
  id TEXT PRIMARY KEY,
  label TEXT NOT NULL,
  local_file_path TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS kie_upload_cache (
  cache_key TEXT PRIMARY KEY,
  download_url TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS template_groups (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS template_items (
  id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL REFERENCES template_groups(id),
  title TEXT NOT NULL,
  local_asset_path TEXT NOT NULL,
  native_aspect_ratio TEXT NOT NULL DEFAULT '3:4',
  recommended_workflow_id TEXT NOT NULL DEFAULT 'viral_cover_recreate_v1',
  example_main_title TEXT NOT NULL DEFAULT '',
  example_sub_title TEXT NOT NULL DEFAULT '',
  default_pop_fx TEXT NOT NULL DEFAULT 'keep_original',
  is_builtin INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS deleted_builtin_templates (
  template_id TEXT PRIMARY KEY,
  deleted_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS product_logos (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  keywords_json TEXT NOT NULL DEFAULT '[]',
  local_asset_path TEXT NOT NULL,
  is_builtin INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS deleted_builtin_logos (
  logo_id TEXT PRIMARY KEY,
  deleted_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS canvas_image_cards (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  aspect_ratio TEXT NOT NULL DEFAULT '3:4',
  natural_width INTEGER NOT NULL DEFAULT 0,
  natural_height INTEGER NOT NULL DEFAULT 0,
  local_file_path TEXT NOT NULL,
  pos_x REAL NOT NULL,
  pos_y REAL NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)SQL";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and the caller owns
// nothing. The text holds many statements and must go through Connection::exec_batch, which takes
// a std::string and runs them all; Connection::prepare compiles just the first statement of its
// text and drops the rest without an error. A column added to a CREATE TABLE here reaches new
// databases only, because IF NOT EXISTS skips a table that is already there, so older ones need
// the same column from the upgrade.
std::string_view workspace_schema_script() { return kSchema; }

}  // namespace vantoro
