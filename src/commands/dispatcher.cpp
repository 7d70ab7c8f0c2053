/*
 * Turns a named command into a typed function call and its result into JSON text. A constant table
 * pairs each name with a function and its argument keys; templates inspect the function's
 * signature at compile time and generate the code that reads the arguments, supplies the context
 * and makes the call. At run time the lookup finds the row, arguments are read and checked before
 * the function is reached, and the outcome goes through the call's reply. Synchronous rows finish
 * inside the call, while task and blocking rows are started on the runtime and answer later. Rows
 * have static lifetime, so coroutines may keep pointers to them.
 */
#include "commands/dispatcher.hpp"

#include <array>
#include <exception>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "commands/app_state.hpp"
#include "commands/desktop_actions.hpp"
#include "commands/handlers.hpp"
#include "model/json_writer.hpp"
#include "model/library.hpp"
#include "model/payloads.hpp"
#include "network/network_records.hpp"
#include "runtime/runtime.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

std::string invoke_error_from_app_error(const AppError& error) { return serialize_error_payload(error); }

namespace {

// What a command answers: its result, or its error value, as JSON text.
struct Answer {
  bool ok = true;
  std::string json;
};

// The general form; for an optional value the overload below is more specialised and is chosen
// instead.
template <typename T>
void write_result(std::string& out, const T& value) {
  write_json(out, value);
}

// An empty optional is still a successful answer and becomes JSON null, while a filled one is
// written as its bare value with no wrapper.
template <typename T>
void write_result(std::string& out, const std::optional<T>& value) {
  if (value) {
    write_json(out, *value);
  } else {
    write_json_null(out);
  }
}

template <typename T>
Answer answer(const Result<T>& result) {
  if (!result) return {false, invoke_error_from_app_error(result.error())};
  Answer out;
  write_result(out.json, *result);
  return out;
}

// A status has no value to write, so success becomes the same null text that an empty optional
// gives.
Answer answer(const Status& status) {
  if (!status) return {false, invoke_error_from_app_error(status.error())};
  return {true, "null"};
}

// Call this only once the reader has refused something. The text is written as a JSON string, not
// as the code and message object of an AppError.
Answer refusal(const ArgReader& args) {
  Answer out{false, {}};
  write_json_string(out.json, args.refusal_text());
  return out;
}

Answer failure_text(std::string_view text) {
  Answer out{false, {}};
  write_json_string(out.json, text);
  return out;
}

// Takes the answer by value so that its text can be moved into the reply. The ok flag alone picks
// the channel; both carry JSON text.
void send(const CommandReply& reply, Answer answer) {
  if (answer.ok) {
    reply.resolve(std::move(answer.json));
  } else {
    reply.reject(std::move(answer.json));
  }
}

// ---------------------------------------------------------------------------
// How a row calls its function.
//
// A command's function takes, first, what the call brings besides its
// arguments (`AppState&` or `std::shared_ptr<AppState>`, and the calling
// `const CommandOrigin*`), then its arguments in the order of the row's keys,
// each read as the type of its parameter (a view as the value it views). An
// operation of WorkspaceStore is called on the state's store, one of
// DesktopActions on its desktop actions. A function that answers a Task is a
// task command; a synchronous one runs on the calling thread, or, for a row
// made with `blocking_command`, on the runtime's blocking pool (the dialogs).

struct TaskCall {
  // Points at the row's string literal, not at the caller's string, so it stays valid after the
  // caller has returned.
  const char* name;
  CommandArgs raw;
  // Shared ownership keeps the state alive while the coroutine is suspended; the origin is held
  // the same way but may be null.
  std::shared_ptr<AppState> state;
  std::shared_ptr<const CommandOrigin> origin;
};

// Declared early because the function pointer types below take an Entry, and Entry in turn stores
// those pointers.
struct Entry;
using SyncFn = Answer (*)(const Entry& entry, const CommandArgs& raw, AppState* state, const CommandOrigin* origin);
using TaskFn = Task<Answer> (*)(const Entry& entry, TaskCall call);

// The longest rows use five keys; a row with more than six fails to compile in make_entry.
inline constexpr std::size_t kMaxKeys = 6;

// make_entry fills exactly one of the two function pointers, and invoke_command tests sync to
// decide how to run the row.
struct Entry {
  CommandInfo info;
  std::array<std::string_view, kMaxKeys> keys{};
  SyncFn sync = nullptr;
  TaskFn task = nullptr;
};

// A free function, or an operation of the store or of the desktop actions.
template <typename F>
struct Signature;
// Class is void for a free function, which is how Call::invoke knows that no object is needed.
// Since noexcept is part of a function's type, a noexcept function matches none of these
// specialisations and cannot be a row.
template <typename R, typename... P>
struct Signature<R (*)(P...)> {
  using Return = R;
  using Params = std::tuple<P...>;
  using Class = void;
};
template <typename R, typename C, typename... P>
struct Signature<R (C::*)(P...)> {
  using Return = R;
  using Params = std::tuple<P...>;
  using Class = C;
};
// Const members have a distinct pointer type, so they need their own specialisation even though
// the extracted parts are the same.
template <typename R, typename C, typename... P>
struct Signature<R (C::*)(P...) const> {
  using Return = R;
  using Params = std::tuple<P...>;
  using Class = C;
};

// The object a member is called on.
template <typename C>
C& target(AppState& state) {
  if constexpr (std::is_same_v<C, WorkspaceStore>) {
    return *state.workspace;
  } else {
    static_assert(std::is_same_v<C, DesktopActions>, "a row calls the store, the desktop actions or a function");
    return *state.desktop;
  }
}

// What an argument is read as for a parameter of type P: a view is read as
// the value it views.
template <typename P>
struct ReadAs {
  using type = std::remove_cvref_t<P>;
};
// A view parameter needs storage behind it, so an owning string is read and kept in the values
// tuple; the view is formed from it at the call.
template <>
struct ReadAs<std::string_view> {
  using type = std::string;
};
template <>
struct ReadAs<std::optional<std::string_view>> {
  using type = std::optional<std::string>;
};
// Likewise a span gets an owning vector, and a span of const bytes therefore counts as a byte
// argument in reads_bytes.
template <typename T>
struct ReadAs<std::span<const T>> {
  using type = std::vector<T>;
};

template <typename P>
constexpr bool kContextParam = std::is_same_v<P, AppState&> || std::is_same_v<P, std::shared_ptr<AppState>> ||
                               std::is_same_v<P, const CommandOrigin*>;

// The number of leading context parameters of a parameter list.
template <typename Params, std::size_t I = 0>
constexpr std::size_t context_count() {
  // Counts from the front and stops at the first parameter that is not context. For
  // create_generator_card, AppState& counts and the project id stops it, giving 1; a member
  // function that starts with an ordinary argument gives 0.
  if constexpr (I < std::tuple_size_v<Params>) {
    if constexpr (kContextParam<std::tuple_element_t<I, Params>>) return context_count<Params, I + 1>();
  }
  return I;
}

// Everything one row needs, derived from its function. For create_generator_card the six
// parameters split into kContext = 1 and kArgs = 5, so the row must name five keys.
template <auto Fn>
struct Call {
  using Sig = Signature<decltype(Fn)>;
  using Params = typename Sig::Params;
  static constexpr std::size_t kContext = context_count<Params>();
  static constexpr std::size_t kArgs = std::tuple_size_v<Params> - kContext;
  template <std::size_t I>
  using Arg = typename ReadAs<std::remove_cvref_t<std::tuple_element_t<kContext + I, Params>>>::type;

  template <std::size_t... I>
  static constexpr bool args_readable(std::index_sequence<I...>) {
    // The second half rejects a context parameter placed after an argument, which context_count
    // would have missed. With no arguments both folds are true.
    return (ReadableArg<Arg<I>> && ...) && (!kContextParam<std::tuple_element_t<kContext + I, Params>> && ...);
  }
  static_assert(args_readable(std::make_index_sequence<kArgs>{}),
                "a command function takes its context first, then readable arguments");

  template <std::size_t... I>
  static constexpr bool reads_bytes(std::index_sequence<I...>) {
    // True if at least one argument is a byte vector, and false for an empty list. The reader is
    // told this before it reads anything.
    return (std::is_same_v<Arg<I>, std::vector<std::uint8_t>> || ...);
  }
  static constexpr bool kWithBytes = reads_bytes(std::make_index_sequence<kArgs>{});

  // Declared without a body because it serves only inside decltype, to name the tuple of argument
  // types.
  template <std::size_t... I>
  static auto values_of(std::index_sequence<I...>) -> std::tuple<Arg<I>...>;
  using Values = decltype(values_of(std::make_index_sequence<kArgs>{}));

  // The arguments in key order; the reader keeps the first refusal.
  static Values read(ArgReader& reader, const Entry& entry) {
    // Reading goes on after a refusal, so the tuple can hold values that were never properly read.
    // Callers must test refused() before using it.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return Values{reader.read<Arg<I>>(entry.keys[I])...};  // braces: read in key order
    }
    (std::make_index_sequence<kArgs>{});
  }

  // Picks the context value by the parameter's type. The state and the shared pointer are returned
  // by reference, so a new owner is made only when the function's own parameter is initialised.
  template <typename Ctx>
  static decltype(auto) context(const std::shared_ptr<AppState>& shared, AppState& state, const CommandOrigin* origin) {
    if constexpr (std::is_same_v<Ctx, AppState&>) {
      return (state);
    } else if constexpr (std::is_same_v<Ctx, std::shared_ptr<AppState>>) {
      return shared;
    } else {
      return origin;
    }
  }

  // Moves out of the values, so it may run once per tuple. Views and references made for the call
  // can point into that tuple, which must stay alive until the function, or the task it returned,
  // has finished.
  static decltype(auto) invoke(const std::shared_ptr<AppState>& shared, AppState& state, const CommandOrigin* origin,
                               Values& values) {
    return [&]<std::size_t... C, std::size_t... I>(std::index_sequence<C...>, std::index_sequence<I...>) {
      // A member is called on the store or the desktop actions found through the state; a free
      // function is called directly. Context comes before arguments in both cases.
      if constexpr (!std::is_void_v<typename Sig::Class>) {
        return (target<typename Sig::Class>(state).*Fn)(
            context<std::tuple_element_t<C, Params>>(shared, state, origin)..., std::move(std::get<I>(values))...);
      } else {
        return Fn(context<std::tuple_element_t<C, Params>>(shared, state, origin)...,
                  std::move(std::get<I>(values))...);
      }
    }
    (std::make_index_sequence<kContext>{}, std::make_index_sequence<kArgs>{});
  }

  // Runs on the calling thread with a borrowed state pointer, which must not be null;
  // invoke_command checks that first.
  static Answer run_sync(const Entry& entry, const CommandArgs& raw, AppState* state, const CommandOrigin* origin) {
    // The call below passes a null shared pointer, so a synchronous function that asks for one is
    // rejected at compile time instead of receiving null.
    static_assert(
        ![]<std::size_t... C>(std::index_sequence<C...>) {
          return (std::is_same_v<std::tuple_element_t<C, Params>, std::shared_ptr<AppState>> || ...);
        }(std::make_index_sequence<kContext>{}),
        "a function given the shared state runs as a task");
    ArgReader reader(entry.info.name, raw, kWithBytes);
    Values values = read(reader, entry);
    if (reader.refused()) return refusal(reader);
    return answer(invoke(nullptr, *state, origin, values));
  }

  // The call is a by-value parameter and lives in the coroutine frame, as do the values, so what
  // the operation refers to survives its suspensions.
  static Task<Answer> run_task(const Entry& entry, TaskCall call) {
    ArgReader reader(call.name, call.raw, kWithBytes);
    Values values = read(reader, entry);
    // A refusal ends the task before the operation is even created.
    if (reader.refused()) co_return refusal(reader);
    // The awaitable is made in a statement of its own and then awaited by
    // name: GCC 12 mishandles temporaries inside a co_await full-expression.
    auto op = invoke(call.state, *call.state, call.origin.get(), values);
    auto result = co_await std::move(op);
    co_return answer(result);
  }

  // A blocking desktop operation on the runtime's blocking pool.
  static Task<Answer> run_blocking(const Entry& entry, TaskCall call) {
    // Arguments are read here, before the pool is involved, so a refused call never takes up a
    // pool thread.
    ArgReader reader(call.name, call.raw, kWithBytes);
    Values values = read(reader, entry);
    if (reader.refused()) co_return refusal(reader);
    auto state = call.state;
    auto origin = call.origin;
    // The closure owns the values and both handles, so the pool thread depends on nothing in this
    // frame. It is mutable because invoke moves out of the values.
    auto fn = [state, origin, values = std::move(values)]() mutable {
      return invoke(state, *state, origin.get(), values);
    };
    auto op = state->runtime->run_blocking(std::move(fn));
    auto result = co_await std::move(op);
    co_return answer(result);
  }
};

// Tells coroutine functions from plain ones by return type, so a row need not say which kind it
// has.
template <typename R>
constexpr bool kIsTask = false;
template <typename R>
constexpr bool kIsTask<Task<R>> = true;

template <auto Fn, bool Blocking, typename... Keys>
constexpr Entry make_entry(std::string_view name, Keys... keys) {
  using C = Call<Fn>;
  // The number of keys is checked but not their order or spelling. Two swapped keys of the same
  // type would still compile.
  static_assert(sizeof...(Keys) == C::kArgs, "a command row names one key per argument of its function");
  static_assert(sizeof...(Keys) <= kMaxKeys);
  Entry entry;
  // Slots beyond the given keys stay empty and are not read, since reading covers kArgs keys.
  entry.keys = {std::string_view(keys)...};
  // Tested before Blocking, so a function that returns a Task is awaited directly even in a
  // blocking row.
  if constexpr (kIsTask<typename C::Sig::Return>) {
    entry.info = {name, CommandRun::Task};
    entry.task = C::run_task;
  } else if constexpr (Blocking) {
    // Reported as a task because its answer arrives after invoke_command has returned, although
    // the function itself is synchronous.
    entry.info = {name, CommandRun::Task};
    entry.task = C::run_blocking;
  } else {
    entry.info = {name, CommandRun::Sync};
    entry.sync = C::run_sync;
  }
  return entry;
}

// One row: the command, the function it calls, and the key of each argument.
template <auto Fn, typename... Keys>
constexpr Entry command(std::string_view name, Keys... keys) {
  return make_entry<Fn, false>(name, keys...);
}
// A row whose function blocks (a dialog): run on the blocking pool.
template <auto Fn, typename... Keys>
constexpr Entry blocking_command(std::string_view name, Keys... keys) {
  return make_entry<Fn, true>(name, keys...);
}

// The root of a task command: answers whatever happens.
Task<void> task_root(const Entry* entry, TaskCall call, CommandReply reply) {
  // An exception from the operation is not caught here; it leaves the coroutine, and the failure
  // callback given to spawn rejects the reply.
  auto op = entry->task(*entry, std::move(call));
  Answer out = co_await std::move(op);
  send(reply, std::move(out));
}

// ---------------------------------------------------------------------------
// The table.

using D = DesktopActions;
using W = WorkspaceStore;

// The order of rows is the order command_table reports. Keys follow the function's parameters,
// context excluded. A command's name may differ from its function's: import_ad_hoc_image_bytes
// calls save_upload_image.
const Entry kEntries[] = {
    command<&bootstrap_studio>("bootstrap_studio"),
    command<&W::save_app_settings>("save_app_settings", "settings"),
    command<&W::list_projects>("list_projects"),
    command<&W::create_project>("create_project", "name"),
    command<&W::rename_project>("rename_project", "projectId", "name"),
    command<&delete_project>("delete_project", "projectId"),
    command<&W::load_project>("load_project", "projectId"),
    command<&W::save_canvas_layout>("save_canvas_layout", "projectId", "viewport", "positions"),
    command<&W::auto_arrange_project>("auto_arrange_project", "projectId"),
    command<&create_generator_card>("create_generator_card", "projectId", "workflowId", "posX", "posY",
                                    "initialParams"),
    command<&W::update_generator_card>("update_generator_card", "cardId", "workflowId", "params",
                                       "markRatiosCustomized"),
    command<&delete_generator_card>("delete_generator_card", "cardId"),
    command<&delete_result_card>("delete_result_card", "resultCardId"),
    command<&W::promote_result_card>("promote_result_card", "resultCardId"),
    command<&W::create_canvas_image_card>("create_canvas_image_card_from_bytes", "projectId", "title", "posX", "posY",
                                          "bytes"),
    command<&W::delete_canvas_image_card>("delete_canvas_image_card", "imageCardId"),
    command<&W::promote_image_card>("promote_image_card", "imageCardId"),
    command<&W::save_upload_image>("import_ad_hoc_image_bytes", "bytes"),
    command<&W::load_template_library>("load_template_library"),
    command<&W::create_template_group>("create_template_group", "name"),
    command<&W::rename_template_group>("rename_template_group", "groupId", "name"),
    command<&W::delete_template_group>("delete_template_group", "groupId", "deleteTemplates"),
    command<&import_custom_template_bytes>("import_custom_template_bytes", "groupId", "title", "bytes"),
    command<&W::rename_template_item>("rename_template_item", "templateId", "title"),
    command<&W::move_template_item>("move_template_item", "templateId", "targetGroupId"),
    command<&W::delete_template_item>("delete_template_item", "templateId"),
    command<&W::list_product_logos>("list_product_logos"),
    command<&W::import_product_logo_bytes>("import_product_logo_bytes", "name", "keywords", "bytes"),
    command<&update_product_logo>("update_product_logo", "logoId", "name", "keywords"),
    command<&W::delete_product_logo>("delete_product_logo", "logoId"),
    command<&W::list_personas>("list_personas"),
    command<&W::set_default_persona>("set_default_persona", "personaId"),
    command<&W::delete_persona>("delete_persona", "personaId"),
    command<&W::list_history_covers>("list_history_covers", "aspectRatio", "projectId", "searchQuery"),
    command<&W::delete_history_cover>("delete_history_cover", "historyId"),
    command<&D::import_dropped_templates_from_paths>("import_dropped_templates_from_paths", "groupId", "paths"),
    command<&D::create_canvas_image_cards_from_paths>("create_canvas_image_cards_from_paths", "projectId", "paths",
                                                      "startX", "startY"),
    command<&D::import_dropped_ad_hoc_image_from_path>("import_dropped_ad_hoc_image_from_path", "path"),
    command<&clear_kie_api_key>("clear_kie_api_key"),
    command<&save_kie_api_key>("save_kie_api_key", "apiKey"),
    command<&fetch_kie_credits>("fetch_kie_credits"),
    command<&test_network_connectivity>("test_network_connectivity", "network"),
    blocking_command<&D::pick_and_import_templates_dialog>("pick_and_import_templates_dialog", "groupId"),
    blocking_command<&D::pick_and_add_product_logo_dialog>("pick_and_add_product_logo_dialog", "name", "keywords"),
    blocking_command<&D::pick_and_replace_product_logo_image_dialog>("pick_and_replace_product_logo_image_dialog",
                                                                     "logoId", "name", "keywords"),
    blocking_command<&D::pick_and_add_persona_dialog>("pick_and_add_persona_dialog", "makeDefault"),
    blocking_command<&D::pick_and_import_image_dialog>("pick_and_import_image_dialog"),
    blocking_command<&D::export_cover_dialog>("export_cover_dialog", "srcPath", "suggestedName"),
    blocking_command<&D::pick_export_directory_dialog>("pick_export_directory_dialog"),
    command<&D::copy_cover_to_clipboard>("copy_cover_to_clipboard", "filePath"),
    command<&D::start_cover_native_drag>("start_cover_native_drag", "filePath"),
    command<&D::set_window_fullscreen>("set_window_fullscreen", "fullscreen"),
    command<&dispatch_generation_batch>("dispatch_generation_batch", "generatorCardId", "workflowId", "params"),
    command<&retry_result_card>("retry_result_card", "resultCardId"),
};

constexpr std::size_t kCommandCount = std::size(kEntries);
// Adding or removing a row stops the build until this number is changed too.
static_assert(kCommandCount == 54);

// Built on first use, with initialisation that is thread-safe by the language. Its keys view the
// names in the rows and its pointers aim into the constant array, so neither can dangle. Given a
// duplicate name, emplace would keep the earlier row.
const std::unordered_map<std::string_view, const Entry*>& entry_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, const Entry*> map;
    for (const Entry& e : kEntries) map.emplace(e.info.name, &e);
    return map;
  }();
  return index;
}

const Entry* find_entry(std::string_view name) {
  const auto& index = entry_index();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Gives a thrown exception the same object form as an ordinary storage error, so the page needs no
// separate case for it.
std::string exception_failure(std::exception_ptr error) {
  return invoke_error_from_app_error(AppError::storage(exception_text(std::move(error))));
}

}  // namespace

// The span refers to a static copy made on the first call, so callers may keep it.
std::span<const CommandInfo> command_table() {
  static const auto table = [] {
    std::array<CommandInfo, kCommandCount> out{};
    for (std::size_t i = 0; i < kCommandCount; ++i) out[i] = kEntries[i].info;
    return out;
  }();
  return table;
}

// The pointer leads into the row itself, not into the copy behind command_table, and stays valid
// for the whole run.
const CommandInfo* find_command(std::string_view name) {
  const Entry* e = find_entry(name);
  return e == nullptr ? nullptr : &e->info;
}

// The return value says whether the name was known, not whether the command succeeded: failures of
// a known command go through the reply and still return true.
bool invoke_command(CommandCall call) {
  const Entry* entry = find_entry(call.name);
  if (entry == nullptr) return false;
  // Checked after the lookup, so an unknown name returns false even when there is no state.
  if (!call.state) {
    send(call.reply, failure_text("application state is not registered"));
    return true;
  }
  if (entry->sync != nullptr) {
    try {
      send(call.reply, entry->sync(*entry, call.args, call.state.get(), call.origin.get()));
    } catch (...) {
      call.reply.reject(exception_failure(std::current_exception()));
    }
    return true;
  }
  // Taken before call.state is moved into the task call below; afterwards that pointer would be
  // null.
  std::shared_ptr<Runtime> runtime = call.state->runtime;
  // A copy of its own, because the task, the failure callback and the catch block each need the
  // reply.
  CommandReply reply = call.reply;
  // The name comes from the row, since call.name is destroyed when this function returns and the
  // task may still be running.
  TaskCall task_call{entry->info.name.data(), std::move(call.args), std::move(call.state), std::move(call.origin)};
  try {
    // Two failure routes: the callback receives the text of a task that failed after starting,
    // while the catch block handles an exception thrown while creating or spawning it.
    runtime->spawn(task_root(entry, std::move(task_call), reply), [reply](std::string what) {
      reply.reject(invoke_error_from_app_error(AppError::storage(std::move(what))));
    });
  } catch (...) {
    reply.reject(exception_failure(std::current_exception()));
  }
  return true;
}

}  // namespace vantoro
