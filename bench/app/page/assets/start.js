// The start of the studio page, for the start-up benchmark until the real
// page is built: subscribe to the two generation events, read the builtin
// workflow catalog, then call bootstrap_studio.
const shell = window.__VANTORO__;
const buffered = [];

async function start() {
  await shell.listen('generation://card-updated', (e) => buffered.push(e));
  await shell.listen('generation://history-cover-added', (e) => buffered.push(e));
  const response = await fetch('/builtin/workflows.json');
  const workflows = await response.json();
  const payload = await shell.invoke('bootstrap_studio', {});
  document.getElementById('root').textContent =
    `${workflows.length} workflows, ${payload.projects.length} project(s)`;
}

start();
