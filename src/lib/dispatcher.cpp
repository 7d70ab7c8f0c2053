/*
 * Routes a command, given by name, to its handler and sends the outcome back as JSON text. A
 * static table pairs each name with either a synchronous adapter, run on the calling thread, or a
 * coroutine adapter, spawned on the shared runtime. An adapter reads its arguments through an
 * ArgReader, stops if the reader refused them, calls the handler and turns the result into an
 * Answer. The answer then resolves or rejects the call's reply. Exceptions are turned into
 * rejections too, so a handler that throws still produces a reply.
 */
#include "lib/dispatcher.hpp"

#include <exception>
#include <unordered_map>

#include "lib/app_state.hpp"
#include "lib/handlers.hpp"
#include "lib/platform_actions.hpp"
#include "model/json_writer.hpp"
#include "model/library.hpp"
#include "model/payloads.hpp"
#include "network/network_records.hpp"
#include "runtime/runtime.hpp"

namespace vantoro {

// Handler errors and caught exceptions both pass through here, so they share one payload shape.
// Refused arguments do not: they are answered with a bare JSON string.
std::string invoke_error_from_app_error(const AppError& error) { return serialize_error_payload(error); }

namespace {

// What a command answers: its result, or its error value, as JSON text.
struct Answer {
  // Selects the reply channel in send: true resolves, false rejects. The json text has to be
  // filled in either way, since an empty string is not valid JSON.
  bool ok = true;
  std::string json;
};

template <typename T>
void write_result(std::string& out, const T& value) {
  write_json(out, value);
}

// Overload resolution prefers this more specialized template for an optional, so a handler that
// succeeds with no value answers null rather than an error.
template <typename T>
void write_result(std::string& out, const std::optional<T>& value) {
  if (value) {
    write_json(out, *value);
  } else {
    write_json_null(out);
  }
}

// A failed result becomes a rejected answer holding the serialized error; a good one is written by
// whichever write_result overload fits T.
template <typename T>
Answer answer(const Result<T>& result) {
  if (!result) return {false, invoke_error_from_app_error(result.error())};
  Answer out;
  write_result(out.json, *result);
  return out;
}

// A Status has no value to write, so success is answered with the literal null, which keeps the
// reply valid JSON.
Answer answer(const Status& status) {
  if (!status) return {false, invoke_error_from_app_error(status.error())};
  return {true, "null"};
}

// Call it only once refused() is true. The text is written as a JSON string, with quotes and
// escapes, and not as the error object that handlers' failures produce.
Answer refusal(const ArgReader& args) {
  Answer out{false, {}};
  write_json_string(out.json, args.refusal_text());
  return out;
}

// For failures found before a handler is reached; invoke_command uses it when there is no
// application state. The shape matches that of refusal.
Answer failure_text(std::string_view text) {
  Answer out{false, {}};
  write_json_string(out.json, text);
  return out;
}

// Takes the answer by value so that its JSON can be moved into the reply without a copy.
void send(const CommandReply& reply, Answer answer) {
  if (answer.ok) {
    reply.resolve(std::move(answer.json));
  } else {
    reply.reject(std::move(answer.json));
  }
}

// ---------------------------------------------------------------------------
// Synchronous commands: read the arguments, run the handler, answer.

using SyncFn = Answer (*)(const char* name, const CommandArgs& raw, AppState* state, const CommandOrigin* origin);

// Gives each synchronous adapter the exact signature of SyncFn, which the table needs to store it
// as a plain function pointer. Parameters an adapter does not use are cast to void to silence
// warnings. The macro is undefined after the last adapter.
#define VANTORO_SYNC(fn_name) \
  Answer fn_name(const char* name, const CommandArgs& raw, AppState* state, const CommandOrigin* origin)

// No ArgReader is built here, so whatever arguments come with the command are ignored. The other
// adapters that cast raw to void behave the same way.
VANTORO_SYNC(run_bootstrap_studio) {
  (void)name, (void)raw, (void)origin;
  return answer(bootstrap_studio(*state));
}

VANTORO_SYNC(run_save_app_settings) {
  (void)origin;
  ArgReader a(name, raw);
  auto settings = a.settings("settings");
  // All reads come first and one test follows, a pattern the adapters with arguments share. The
  // test must stand before the handler call, or the handler would run on arguments the reader has
  // refused.
  if (a.refused()) return refusal(a);
  return answer(save_app_settings(*state, settings));
}

VANTORO_SYNC(run_list_projects) {
  (void)name, (void)raw, (void)origin;
  return answer(list_projects(*state));
}

VANTORO_SYNC(run_create_project) {
  (void)origin;
  ArgReader a(name, raw);
  // Kept under another identifier because name already holds the command's own name, which the
  // reader was given above.
  auto project_name = a.string("name");
  if (a.refused()) return refusal(a);
  return answer(create_project(*state, project_name));
}

VANTORO_SYNC(run_rename_project) {
  (void)origin;
  ArgReader a(name, raw);
  auto project_id = a.string("projectId");
  auto project_name = a.string("name");
  if (a.refused()) return refusal(a);
  return answer(rename_project(*state, project_id, project_name));
}

VANTORO_SYNC(run_delete_project) {
  (void)origin;
  ArgReader a(name, raw);
  auto project_id = a.string("projectId");
  if (a.refused()) return refusal(a);
  return answer(delete_project(*state, project_id));
}

VANTORO_SYNC(run_load_project) {
  (void)origin;
  ArgReader a(name, raw);
  auto project_id = a.string("projectId");
  if (a.refused()) return refusal(a);
  return answer(load_project(*state, project_id));
}

VANTORO_SYNC(run_save_canvas_layout) {
  (void)origin;
  ArgReader a(name, raw);
  auto project_id = a.string("projectId");
  // The viewport may be absent and is passed on as read; the positions are read with a reader that
  // is not an optional one.
  auto viewport = a.opt_viewport("viewport");
  auto positions = a.positions("positions");
  if (a.refused()) return refusal(a);
  return answer(save_canvas_layout(*state, project_id, viewport, positions));
}

VANTORO_SYNC(run_auto_arrange_project) {
  (void)origin;
  ArgReader a(name, raw);
  auto project_id = a.string("projectId");
  if (a.refused()) return refusal(a);
  return answer(auto_arrange_project(*state, project_id));
}

VANTORO_SYNC(run_create_generator_card) {
  (void)origin;
  ArgReader a(name, raw);
  auto project_id = a.string("projectId");
  auto workflow_id = a.string("workflowId");
  // The coordinates are optional, and their absence is passed through unchanged: no default
  // position is filled in at this level.
  auto pos_x = a.opt_number("posX");
  auto pos_y = a.opt_number("posY");
  auto params = a.params("initialParams");
  if (a.refused()) return refusal(a);
  return answer(create_generator_card(*state, project_id, workflow_id, pos_x, pos_y, params));
}

VANTORO_SYNC(run_update_generator_card) {
  (void)origin;
  ArgReader a(name, raw);
  auto card_id = a.string("cardId");
  auto workflow_id = a.string("workflowId");
  auto params = a.params("params");
  // The flag travels with the parameters in one call, so the handler sees both together.
  auto mark = a.boolean("markRatiosCustomized");
  if (a.refused()) return refusal(a);
  return answer(update_generator_card(*state, card_id, workflow_id, params, mark));
}

VANTORO_SYNC(run_delete_generator_card) {
  (void)origin;
  ArgReader a(name, raw);
  auto card_id = a.string("cardId");
  if (a.refused()) return refusal(a);
  return answer(delete_generator_card(*state, card_id));
}

VANTORO_SYNC(run_delete_result_card) {
  (void)origin;
  ArgReader a(name, raw);
  auto id = a.string("resultCardId");
  if (a.refused()) return refusal(a);
  return answer(delete_result_card(*state, id));
}

VANTORO_SYNC(run_promote_result_card) {
  (void)origin;
  ArgReader a(name, raw);
  auto id = a.string("resultCardId");
  if (a.refused()) return refusal(a);
  return answer(promote_result_card(*state, id));
}

VANTORO_SYNC(run_create_canvas_image_card_from_bytes) {
  (void)origin;
  // The third argument is true in the adapters that go on to call bytes(), and in no others. A new
  // command that takes image bytes needs the same pair.
  ArgReader a(name, raw, true);
  auto project_id = a.string("projectId");
  auto title = a.string("title");
  auto pos_x = a.opt_number("posX");
  auto pos_y = a.opt_number("posY");
  auto bytes = a.bytes();
  if (a.refused()) return refusal(a);
  return answer(create_canvas_image_card_from_bytes(*state, project_id, title, pos_x, pos_y, bytes));
}

VANTORO_SYNC(run_delete_canvas_image_card) {
  (void)origin;
  ArgReader a(name, raw);
  auto id = a.string("imageCardId");
  if (a.refused()) return refusal(a);
  return answer(delete_canvas_image_card(*state, id));
}

VANTORO_SYNC(run_promote_image_card) {
  (void)origin;
  ArgReader a(name, raw);
  auto id = a.string("imageCardId");
  if (a.refused()) return refusal(a);
  return answer(promote_image_card(*state, id));
}

VANTORO_SYNC(run_import_ad_hoc_image_bytes) {
  (void)origin;
  // The image bytes are the sole input here, yet the reader is still asked whether it refused them
  // before the import starts.
  ArgReader a(name, raw, true);
  auto bytes = a.bytes();
  if (a.refused()) return refusal(a);
  return answer(import_ad_hoc_image_bytes(*state, bytes));
}

VANTORO_SYNC(run_load_template_library) {
  (void)name, (void)raw, (void)origin;
  return answer(load_template_library(*state));
}

VANTORO_SYNC(run_create_template_group) {
  (void)origin;
  ArgReader a(name, raw);
  auto group_name = a.string("name");
  if (a.refused()) return refusal(a);
  return answer(create_template_group(*state, group_name));
}

VANTORO_SYNC(run_rename_template_group) {
  (void)origin;
  ArgReader a(name, raw);
  auto group_id = a.string("groupId");
  auto group_name = a.string("name");
  if (a.refused()) return refusal(a);
  return answer(rename_template_group(*state, group_id, group_name));
}

VANTORO_SYNC(run_delete_template_group) {
  (void)origin;
  ArgReader a(name, raw);
  auto group_id = a.string("groupId");
  // Passed straight to the handler, which is where the fate of the group's templates is decided;
  // nothing is deleted at this level.
  auto delete_templates = a.boolean("deleteTemplates");
  if (a.refused()) return refusal(a);
  return answer(delete_template_group(*state, group_id, delete_templates));
}

VANTORO_SYNC(run_import_custom_template_bytes) {
  (void)origin;
  // Built in byte mode like the other byte imports, with the group and title read by key beside
  // the bytes.
  ArgReader a(name, raw, true);
  auto group_id = a.string("groupId");
  auto title = a.string("title");
  auto bytes = a.bytes();
  if (a.refused()) return refusal(a);
  return answer(import_custom_template_bytes(*state, group_id, title, bytes));
}

VANTORO_SYNC(run_rename_template_item) {
  (void)origin;
  ArgReader a(name, raw);
  auto template_id = a.string("templateId");
  auto title = a.string("title");
  if (a.refused()) return refusal(a);
  return answer(rename_template_item(*state, template_id, title));
}

VANTORO_SYNC(run_move_template_item) {
  (void)origin;
  ArgReader a(name, raw);
  auto template_id = a.string("templateId");
  auto target = a.string("targetGroupId");
  if (a.refused()) return refusal(a);
  return answer(move_template_item(*state, template_id, target));
}

VANTORO_SYNC(run_delete_template_item) {
  (void)origin;
  ArgReader a(name, raw);
  auto template_id = a.string("templateId");
  if (a.refused()) return refusal(a);
  return answer(delete_template_item(*state, template_id));
}

VANTORO_SYNC(run_list_product_logos) {
  (void)name, (void)raw, (void)origin;
  return answer(list_product_logos(*state));
}

VANTORO_SYNC(run_import_product_logo_bytes) {
  (void)origin;
  ArgReader a(name, raw, true);
  auto logo_name = a.string("name");
  // Keywords arrive as a list of strings and are handed over in that form, with no trimming or
  // removal of duplicates here.
  auto keywords = a.string_list("keywords");
  auto bytes = a.bytes();
  if (a.refused()) return refusal(a);
  return answer(import_product_logo_bytes(*state, logo_name, keywords, bytes));
}

VANTORO_SYNC(run_update_product_logo) {
  (void)origin;
  ArgReader a(name, raw);
  auto logo_id = a.string("logoId");
  auto logo_name = a.string("name");
  auto keywords = a.string_list("keywords");
  if (a.refused()) return refusal(a);
  return answer(update_product_logo(*state, logo_id, logo_name, keywords));
}

VANTORO_SYNC(run_delete_product_logo) {
  (void)origin;
  ArgReader a(name, raw);
  auto logo_id = a.string("logoId");
  if (a.refused()) return refusal(a);
  return answer(delete_product_logo(*state, logo_id));
}

VANTORO_SYNC(run_list_personas) {
  (void)name, (void)raw, (void)origin;
  return answer(list_personas(*state));
}

VANTORO_SYNC(run_set_default_persona) {
  (void)origin;
  ArgReader a(name, raw);
  auto persona_id = a.string("personaId");
  if (a.refused()) return refusal(a);
  return answer(set_default_persona(*state, persona_id));
}

VANTORO_SYNC(run_delete_persona) {
  (void)origin;
  ArgReader a(name, raw);
  auto persona_id = a.string("personaId");
  if (a.refused()) return refusal(a);
  return answer(delete_persona(*state, persona_id));
}

VANTORO_SYNC(run_list_history_covers) {
  (void)origin;
  ArgReader a(name, raw);
  // The three filters are independent and each may be missing. They are passed on as optionals, so
  // "not given" stays distinct from an empty string.
  auto ratio = a.opt_string("aspectRatio");
  auto project_id = a.opt_string("projectId");
  auto search = a.opt_string("searchQuery");
  if (a.refused()) return refusal(a);
  return answer(list_history_covers(*state, ratio, project_id, search));
}

VANTORO_SYNC(run_delete_history_cover) {
  (void)origin;
  ArgReader a(name, raw);
  auto history_id = a.string("historyId");
  if (a.refused()) return refusal(a);
  return answer(delete_history_cover(*state, history_id));
}

VANTORO_SYNC(run_import_dropped_templates_from_paths) {
  (void)origin;
  ArgReader a(name, raw);
  auto group_id = a.string("groupId");
  auto paths = a.string_list("paths");
  if (a.refused()) return refusal(a);
  // Path, clipboard, drag, window and dialog commands go through state->desktop instead of a free
  // function, so that pointer has to be set before any of them is invoked.
  return answer(state->desktop->import_dropped_templates_from_paths(*state, group_id, paths));
}

VANTORO_SYNC(run_create_canvas_image_cards_from_paths) {
  (void)origin;
  ArgReader a(name, raw);
  auto project_id = a.string("projectId");
  auto paths = a.string_list("paths");
  // The start coordinates apply to the call as a whole, not to single paths, and may be left out.
  auto start_x = a.opt_number("startX");
  auto start_y = a.opt_number("startY");
  if (a.refused()) return refusal(a);
  return answer(state->desktop->create_canvas_image_cards_from_paths(*state, project_id, paths, start_x, start_y));
}

VANTORO_SYNC(run_import_dropped_ad_hoc_image_from_path) {
  (void)origin;
  ArgReader a(name, raw);
  auto path = a.string("path");
  if (a.refused()) return refusal(a);
  return answer(state->desktop->import_dropped_ad_hoc_image_from_path(*state, path));
}

VANTORO_SYNC(run_clear_kie_api_key) {
  (void)name, (void)raw, (void)origin;
  return answer(clear_kie_api_key(*state));
}

VANTORO_SYNC(run_copy_cover_to_clipboard) {
  (void)origin;
  ArgReader a(name, raw);
  auto file_path = a.string("filePath");
  if (a.refused()) return refusal(a);
  return answer(state->desktop->copy_cover_to_clipboard(*state, file_path));
}

// Unlike most synchronous adapters this one uses origin. The raw pointer is good for the length of
// the call, because invoke_command holds the owning shared_ptr until the adapter returns.
VANTORO_SYNC(run_start_cover_native_drag) {
  ArgReader a(name, raw);
  auto file_path = a.string("filePath");
  if (a.refused()) return refusal(a);
  return answer(state->desktop->start_cover_native_drag(*state, origin, file_path));
}

VANTORO_SYNC(run_set_window_fullscreen) {
  ArgReader a(name, raw);
  auto fullscreen = a.boolean("fullscreen");
  if (a.refused()) return refusal(a);
  // Acts on the window of the calling side through origin; the state is needed just to reach the
  // desktop object and is not passed along.
  return answer(state->desktop->set_window_fullscreen(origin, fullscreen));
}

#undef VANTORO_SYNC

// ---------------------------------------------------------------------------
// Task commands: coroutines on the shared runtime that read their arguments,
// await the handler and answer.

struct TaskCall {
  // A borrowed pointer. It comes from a string literal in the table, so it outlives the coroutine
  // and ends in a null character.
  const char* name;
  // Owned, as are the two pointers below: the coroutine can still be running after invoke_command
  // has returned and its own call object is gone.
  CommandArgs raw;
  std::shared_ptr<AppState> state;
  std::shared_ptr<const CommandOrigin> origin;
};

using TaskFn = Task<Answer> (*)(TaskCall call);

// A blocking desktop operation on the runtime's blocking pool.
//
// Every coroutine here first makes the awaitable in a statement of its own
// and then awaits it by name: GCC 12 mishandles temporaries (a lambda, a
// copied shared_ptr) that live inside a co_await full-expression.
template <typename F>
Task<Answer> blocking_answer(std::shared_ptr<AppState> state, F fn) {
  // The handler runs on a blocking-pool thread while this coroutine is suspended, so an open
  // dialog does not hold up a runtime thread. The result's type then picks the answer overload,
  // which lets one template serve handlers that return a Result and those that return a Status.
  auto op = state->runtime->run_blocking(std::move(fn));
  auto result = co_await std::move(op);
  co_return answer(result);
}

Task<Answer> run_save_kie_api_key(TaskCall call) {
  // The reader works on call, a by-value parameter stored in the coroutine frame, so the name and
  // arguments stay alive across suspension.
  ArgReader a(call.name, call.raw);
  auto api_key = a.string("apiKey");
  if (a.refused()) co_return refusal(a);
  // The handler gets a shared_ptr rather than a reference, so the state lives as long as the
  // operation that uses it. The key is moved because nothing here reads it again.
  auto op = save_kie_api_key(call.state, std::move(api_key));
  auto result = co_await std::move(op);
  co_return answer(result);
}

// Takes no arguments, so there is no reader and no refusal path; whatever was sent along is
// ignored.
Task<Answer> run_fetch_kie_credits(TaskCall call) {
  auto op = fetch_kie_credits(call.state);
  auto result = co_await std::move(op);
  co_return answer(result);
}

Task<Answer> run_test_network_connectivity(TaskCall call) {
  ArgReader a(call.name, call.raw);
  auto network = a.network("network");
  if (a.refused()) co_return refusal(a);
  // Uses the network settings sent with the call, handed over by move, so the test runs on what
  // the caller supplied.
  auto op = test_network_connectivity(call.state, std::move(network));
  auto result = co_await std::move(op);
  co_return answer(result);
}

Task<Answer> run_pick_and_import_templates_dialog(TaskCall call) {
  ArgReader a(call.name, call.raw);
  auto group_id = a.string("groupId");
  if (a.refused()) co_return refusal(a);
  auto state = call.state;
  auto origin = call.origin;
  // The shared pointers are captured by copy, so the state and the origin stay alive on the pool
  // thread for as long as the dialog is open. The handler itself receives just a reference and a
  // raw pointer, which would not keep them alive.
  auto fn = [state, origin, group_id]() {
    return state->desktop->pick_and_import_templates_dialog(*state, origin.get(), group_id);
  };
  auto op = blocking_answer(state, std::move(fn));
  co_return co_await std::move(op);
}

Task<Answer> run_pick_and_add_product_logo_dialog(TaskCall call) {
  ArgReader a(call.name, call.raw);
  // Both values are optional here, whereas the replace command below requires its name and
  // keywords.
  auto logo_name = a.opt_string("name");
  auto keywords = a.opt_string_list("keywords");
  if (a.refused()) co_return refusal(a);
  auto state = call.state;
  auto origin = call.origin;
  auto fn = [state, origin, logo_name, keywords]() {
    return state->desktop->pick_and_add_product_logo_dialog(*state, origin.get(), logo_name, keywords);
  };
  auto op = blocking_answer(state, std::move(fn));
  co_return co_await std::move(op);
}

Task<Answer> run_pick_and_replace_product_logo_image_dialog(TaskCall call) {
  ArgReader a(call.name, call.raw);
  auto logo_id = a.string("logoId");
  auto logo_name = a.string("name");
  auto keywords = a.string_list("keywords");
  if (a.refused()) co_return refusal(a);
  auto state = call.state;
  auto origin = call.origin;
  // The strings and the keyword list are copied into the closure, so the pool thread works on its
  // own data and not on this frame's locals.
  auto fn = [state, origin, logo_id, logo_name, keywords]() {
    return state->desktop->pick_and_replace_product_logo_image_dialog(*state, origin.get(), logo_id, logo_name,
                                                                      keywords);
  };
  auto op = blocking_answer(state, std::move(fn));
  co_return co_await std::move(op);
}

Task<Answer> run_pick_and_add_persona_dialog(TaskCall call) {
  ArgReader a(call.name, call.raw);
  auto make_default = a.boolean("makeDefault");
  if (a.refused()) co_return refusal(a);
  auto state = call.state;
  auto origin = call.origin;
  // Same scheme as the other dialogs: read and refuse on the runtime, then move the finished
  // closure to the blocking pool.
  auto fn = [state, origin, make_default]() {
    return state->desktop->pick_and_add_persona_dialog(*state, origin.get(), make_default);
  };
  auto op = blocking_answer(state, std::move(fn));
  co_return co_await std::move(op);
}

Task<Answer> run_pick_and_import_image_dialog(TaskCall call) {
  auto state = call.state;
  auto origin = call.origin;
  // Nothing is read from the arguments; the captures are there just to keep the state and the
  // origin alive during the dialog.
  auto fn = [state, origin]() { return state->desktop->pick_and_import_image_dialog(*state, origin.get()); };
  auto op = blocking_answer(state, std::move(fn));
  co_return co_await std::move(op);
}

Task<Answer> run_export_cover_dialog(TaskCall call) {
  ArgReader a(call.name, call.raw);
  auto src_path = a.string("srcPath");
  auto suggested = a.string("suggestedName");
  if (a.refused()) co_return refusal(a);
  auto state = call.state;
  auto origin = call.origin;
  // The source path and suggested name are checked by the reader before the dialog opens, so a
  // malformed call never shows one.
  auto fn = [state, origin, src_path, suggested]() {
    return state->desktop->export_cover_dialog(*state, origin.get(), src_path, suggested);
  };
  auto op = blocking_answer(state, std::move(fn));
  co_return co_await std::move(op);
}

Task<Answer> run_pick_export_directory_dialog(TaskCall call) {
  auto state = call.state;
  auto origin = call.origin;
  // The state is captured though the handler does not take it, because the desktop object is
  // reached through it.
  auto fn = [state, origin]() { return state->desktop->pick_export_directory_dialog(origin.get()); };
  auto op = blocking_answer(state, std::move(fn));
  co_return co_await std::move(op);
}

Task<Answer> run_dispatch_generation_batch(TaskCall call) {
  ArgReader a(call.name, call.raw);
  auto card_id = a.string("generatorCardId");
  auto workflow_id = a.string("workflowId");
  auto params = a.params("params");
  if (a.refused()) co_return refusal(a);
  // Not sent to the blocking pool: the handler is itself awaitable and is awaited directly. The
  // arguments are moved into it as they are not needed afterwards.
  auto op = dispatch_generation_batch(call.state, std::move(card_id), std::move(workflow_id), std::move(params));
  auto result = co_await std::move(op);
  co_return answer(result);
}

Task<Answer> run_retry_result_card(TaskCall call) {
  ArgReader a(call.name, call.raw);
  auto id = a.string("resultCardId");
  if (a.refused()) co_return refusal(a);
  // Retry works from the card id alone, moved into the awaitable together with a shared hold on
  // the state.
  auto op = retry_result_card(call.state, std::move(id));
  auto result = co_await std::move(op);
  co_return answer(result);
}

// The root of a task command: answers whatever happens.
Task<void> task_root(TaskFn fn, TaskCall call, CommandReply reply) {
  // There is no try block here. If the adapter throws, send is skipped and the exception leaves
  // this coroutine; the failure callback that invoke_command gives to spawn is what rejects the
  // reply then.
  auto op = fn(std::move(call));
  Answer out = co_await std::move(op);
  send(reply, std::move(out));
}

// ---------------------------------------------------------------------------
// The table.

struct Entry {
  // Exactly one of the two function pointers below is set, and info.run says which. The helpers
  // sync_entry and task_entry keep the three in step, so build entries through them.
  CommandInfo info;
  SyncFn sync = nullptr;
  TaskFn task = nullptr;
};

constexpr Entry sync_entry(std::string_view name, SyncFn fn) { return Entry{{name, CommandRun::Sync}, fn, nullptr}; }
constexpr Entry task_entry(std::string_view name, TaskFn fn) { return Entry{{name, CommandRun::Task}, nullptr, fn}; }

// The order here is the order command_table reports. Names must be unique: the index keeps the
// first entry for a name, so a later duplicate could not be reached.
const Entry kEntries[] = {
    sync_entry("bootstrap_studio", run_bootstrap_studio),
    sync_entry("save_app_settings", run_save_app_settings),
    sync_entry("list_projects", run_list_projects),
    sync_entry("create_project", run_create_project),
    sync_entry("rename_project", run_rename_project),
    sync_entry("delete_project", run_delete_project),
    sync_entry("load_project", run_load_project),
    sync_entry("save_canvas_layout", run_save_canvas_layout),
    sync_entry("auto_arrange_project", run_auto_arrange_project),
    sync_entry("create_generator_card", run_create_generator_card),
    sync_entry("update_generator_card", run_update_generator_card),
    sync_entry("delete_generator_card", run_delete_generator_card),
    sync_entry("delete_result_card", run_delete_result_card),
    sync_entry("promote_result_card", run_promote_result_card),
    sync_entry("create_canvas_image_card_from_bytes", run_create_canvas_image_card_from_bytes),
    sync_entry("delete_canvas_image_card", run_delete_canvas_image_card),
    sync_entry("promote_image_card", run_promote_image_card),
    sync_entry("import_ad_hoc_image_bytes", run_import_ad_hoc_image_bytes),
    sync_entry("load_template_library", run_load_template_library),
    sync_entry("create_template_group", run_create_template_group),
    sync_entry("rename_template_group", run_rename_template_group),
    sync_entry("delete_template_group", run_delete_template_group),
    sync_entry("import_custom_template_bytes", run_import_custom_template_bytes),
    sync_entry("rename_template_item", run_rename_template_item),
    sync_entry("move_template_item", run_move_template_item),
    sync_entry("delete_template_item", run_delete_template_item),
    sync_entry("list_product_logos", run_list_product_logos),
    sync_entry("import_product_logo_bytes", run_import_product_logo_bytes),
    sync_entry("update_product_logo", run_update_product_logo),
    sync_entry("delete_product_logo", run_delete_product_logo),
    sync_entry("list_personas", run_list_personas),
    sync_entry("set_default_persona", run_set_default_persona),
    sync_entry("delete_persona", run_delete_persona),
    sync_entry("list_history_covers", run_list_history_covers),
    sync_entry("delete_history_cover", run_delete_history_cover),
    sync_entry("import_dropped_templates_from_paths", run_import_dropped_templates_from_paths),
    sync_entry("create_canvas_image_cards_from_paths", run_create_canvas_image_cards_from_paths),
    sync_entry("import_dropped_ad_hoc_image_from_path", run_import_dropped_ad_hoc_image_from_path),
    sync_entry("clear_kie_api_key", run_clear_kie_api_key),
    task_entry("save_kie_api_key", run_save_kie_api_key),
    task_entry("fetch_kie_credits", run_fetch_kie_credits),
    task_entry("test_network_connectivity", run_test_network_connectivity),
    task_entry("pick_and_import_templates_dialog", run_pick_and_import_templates_dialog),
    task_entry("pick_and_add_product_logo_dialog", run_pick_and_add_product_logo_dialog),
    task_entry("pick_and_replace_product_logo_image_dialog", run_pick_and_replace_product_logo_image_dialog),
    task_entry("pick_and_add_persona_dialog", run_pick_and_add_persona_dialog),
    task_entry("pick_and_import_image_dialog", run_pick_and_import_image_dialog),
    task_entry("export_cover_dialog", run_export_cover_dialog),
    task_entry("pick_export_directory_dialog", run_pick_export_directory_dialog),
    sync_entry("copy_cover_to_clipboard", run_copy_cover_to_clipboard),
    sync_entry("start_cover_native_drag", run_start_cover_native_drag),
    sync_entry("set_window_fullscreen", run_set_window_fullscreen),
    task_entry("dispatch_generation_batch", run_dispatch_generation_batch),
    task_entry("retry_result_card", run_retry_result_card),
};

constexpr std::size_t kCommandCount = std::size(kEntries);
// Adding or removing a table entry fails to compile until this number is changed as well, which
// makes a change to the command set a deliberate one.
static_assert(kCommandCount == 54);

// Built on first use, and once even if several threads arrive together, as the language guarantees
// for static locals. Keys view string literals and values point into kEntries; both last for the
// whole program, so neither can dangle.
const std::unordered_map<std::string_view, const Entry*>& entry_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, const Entry*> map;
    for (const Entry& e : kEntries) map.emplace(e.info.name, &e);
    return map;
  }();
  return index;
}

// Returns null for an unknown name. Matching is exact, including case.
const Entry* find_entry(std::string_view name) {
  const auto& index = entry_index();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Wraps the exception's text in a storage AppError, so a thrown failure reaches the caller in the
// same payload shape as an error the handler returned.
std::string exception_failure(std::exception_ptr error) {
  return invoke_error_from_app_error(AppError::storage(exception_text(std::move(error))));
}

}  // namespace

// Copies the public half of each entry, leaving the function pointers out. The array is static, so
// the returned span stays valid after the call.
std::span<const CommandInfo> command_table() {
  static const auto table = [] {
    std::array<CommandInfo, kCommandCount> out{};
    for (std::size_t i = 0; i < kCommandCount; ++i) out[i] = kEntries[i].info;
    return out;
  }();
  return table;
}

// The pointer leads into the static table, so the caller may keep it and must not free it. Null
// means the name is unknown.
const CommandInfo* find_command(std::string_view name) {
  const Entry* e = find_entry(name);
  return e == nullptr ? nullptr : &e->info;
}

// Returns false just for an unknown name, and then no reply has been sent, so the caller has to
// answer. True means the reply is handled here, though for a task command it may come after this
// function has returned.
bool invoke_command(CommandCall call) {
  const Entry* entry = find_entry(call.name);
  if (entry == nullptr) return false;
  // Tested before either branch, since both dereference the state. This counts as handled: the
  // call is rejected and true is returned.
  if (!call.state) {
    send(call.reply, failure_text("application state is not registered"));
    return true;
  }
  // A set sync pointer decides the branch. The handler runs right here, so the calling thread is
  // held until it finishes and the reply has gone out.
  if (entry->sync != nullptr) {
    try {
      // Passing data() as a C string works because each name in the table is a whole string
      // literal with its terminating null.
      send(call.reply, entry->sync(entry->info.name.data(), call.args, call.state.get(), call.origin.get()));
    } catch (...) {
      call.reply.reject(exception_failure(std::current_exception()));
    }
    return true;
  }
  // Must be copied before the state is moved into task_call below; afterwards call.state is empty
  // and the runtime could not be reached through it.
  std::shared_ptr<Runtime> runtime = call.state->runtime;
  // A separate copy, because the coroutine, the failure callback and the catch block each need a
  // reply to answer through.
  CommandReply reply = call.reply;
  // Ownership of arguments, state and origin passes to the task here, so call must not be used for
  // them any more.
  TaskCall task_call{entry->info.name.data(), std::move(call.args), std::move(call.state), std::move(call.origin)};
  try {
    // The callback covers a task that fails after it was started; it captures its own copy of the
    // reply, as this frame may be gone by then.
    runtime->spawn(task_root(entry->task, std::move(task_call), reply), [reply](std::string what) {
      reply.reject(invoke_error_from_app_error(AppError::storage(std::move(what))));
    });
  } catch (...) {
    // Reached when creating or spawning the coroutine throws, in which case the failure is
    // reported at once on the calling thread.
    reply.reject(exception_failure(std::current_exception()));
  }
  return true;
}

}  // namespace vantoro
