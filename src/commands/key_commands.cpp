// The API key, credit and connectivity commands.
#include "commands/app_state.hpp"
#include "commands/connectivity.hpp"
#include "commands/handlers.hpp"
#include "kie/kie_config.hpp"
#include "kie/orchestrator.hpp"
#include "support/text.hpp"
#include "vault/secret_vault.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

namespace {

// Narrows the stored settings to the two proxy fields that the gateway's query takes.
NetworkSettings network_of(const AppSettings& settings) {
  NetworkSettings network;
  network.proxy_mode = settings.proxy_mode;
  network.manual_proxy_url = settings.manual_proxy_url;
  return network;
}

// The credit balance with `key` and the stored proxy settings.
Task<Result<double>> query_credits(std::shared_ptr<AppState> state, std::string key) {
  // Loaded on every query, so a changed proxy applies to the next one; if loading fails, no
  // request is made.
  auto settings = state->workspace->load_app_settings();
  if (!settings) co_return fail(std::move(settings.error()));
  // Held in the coroutine frame so that the gateway stays alive during the await.
  std::shared_ptr<KieGateway> gateway = state->orchestrator->gateway();
  NetworkSettings network = network_of(*settings);
  auto query = gateway->query_kie_credits(std::move(key), network);
  auto credits = co_await std::move(query);
  co_return credits;
}

}  // namespace

// The order matters: the key is trimmed, checked for length, tried in a credit query and only then
// stored. A failed query therefore leaves the vault untouched. Seven bytes after trimming are
// refused, eight go on.
Task<Result<CreditBalance>> save_kie_api_key(std::shared_ptr<AppState> state, std::string api_key) {
  std::string key = trim(api_key);
  if (key.size() < kMinApiKeyBytes) co_return fail(AppError::validation(std::string(kInvalidApiKeyMessage)));
  auto query = query_credits(state, key);
  auto credits = co_await std::move(query);
  if (!credits) co_return fail(std::move(credits.error()));
  std::shared_ptr<SecretVault> vault = state->orchestrator->vault();
  // The closure copies the vault pointer and the key, so the pool thread owns what it uses.
  auto store_key = [vault, key]() { return vault->set_secret(kKieApiKeyAccount, key); };
  auto op = state->runtime->run_blocking(std::move(store_key));
  auto stored = co_await std::move(op);
  if (!stored) co_return fail(std::move(stored.error()));
  // Passing false covers all retryable jobs, not just orphans; a failure in it does not change the
  // answer.
  resume_retryable_jobs_quietly(*state, false);
  co_return CreditBalance{*credits};
}

// The status is read after the deletion, so the answer reflects the key's removal.
Result<KieKeyStatus> clear_kie_api_key(AppState& state) {
  auto deleted = state.orchestrator->vault()->delete_secret(kKieApiKeyAccount);
  if (!deleted) return fail(std::move(deleted.error()));
  return state.orchestrator->key_status();
}

// Without a key this ends before any query; resuming jobs waits until the query has succeeded.
Task<Result<CreditBalance>> fetch_kie_credits(std::shared_ptr<AppState> state) {
  auto key = state->orchestrator->require_api_key();
  if (!key) co_return fail(std::move(key.error()));
  auto query = query_credits(state, std::move(*key));
  auto credits = co_await std::move(query);
  if (!credits) co_return fail(std::move(credits.error()));
  resume_retryable_jobs_quietly(*state, false);
  co_return CreditBalance{*credits};
}

// Uses the settings passed in, not the stored ones, so they can be tried before being saved. An
// unreachable network is still a successful result with reachable false; failing to build the
// client is an error.
Task<Result<NetworkProbeResult>> test_network_connectivity(std::shared_ptr<AppState> state, NetworkSettings network) {
  auto client = build_http_client(network, kProbeTimeoutSeconds, kie_config::outbound_allow_list());
  if (!client) co_return fail(std::move(client.error()));
  auto probe = send_connectivity_probe(std::move(*client));
  NetworkProbeResult result = co_await std::move(probe);
  if (result.reachable) resume_retryable_jobs_quietly(*state, false);
  co_return result;
}

}  // namespace vantoro
