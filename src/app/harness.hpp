#pragma once
// vantoro-harness: the application's start-up and command dispatcher without
// a window, for tests and scripted use.
//
//   vantoro-harness --data-dir DIR [--vault memory|keyring] invoke COMMAND ['JSON']
//       runs one command; prints its answer (JSON) and exits 0, or prints the
//       failure value (an ErrorPayload object or a refusal string) and exits 1.
//   vantoro-harness --data-dir DIR [--vault memory|keyring] session
//       reads lines "COMMAND JSON" (JSON may be left out for {}) from standard
//       input and writes one JSON line per answer,
//         {"seq":N,"command":NAME,"ok":true,"value":…}
//         {"seq":N,"command":NAME,"ok":false,"error":…}
//       (seq counts the input lines that held a command, from 1), and one per
//       event, {"event":NAME,"payload":…}. After the input ends it waits for
//       every unanswered command and for every result card it has seen to
//       reach "succeeded" or "failed", then exits 0.
//
// --vault memory (the default) keeps secrets in the process only, in a vault
// that otherwise behaves as the credential-store vault (a leftover ".vault"
// folder is purged, and one that cannot be stops start-up); --vault keyring
// uses the OS credential store. Test builds also accept the hooks of
// startup_flags.hpp. The builtin assets are found as by the application
// (next to the program, else public/ below the working folder). Commands
// that need a window or a dialog answer that they are unavailable.
//
// Exit codes: 0 success, 1 a failed command (invoke), 2 bad usage, 3 a fatal
// start-up failure (its text on standard error).
namespace vantoro {

int run_harness(int argc, char** argv);

}  // namespace vantoro
