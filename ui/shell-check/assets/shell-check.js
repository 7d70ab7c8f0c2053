// The shell's own check page: shows that the window is alive, reads the
// builtin catalogs from the page's origin and talks to the back end through
// the bridge. Replaced by the real page once it exists.
const shell = window.__VANTORO__;
const status = document.getElementById('status');
const catalogs = document.getElementById('catalogs');
const events = document.getElementById('events');

window.__checkEvents = [];

function line(list, text) {
  const li = document.createElement('li');
  li.textContent = text;
  list.appendChild(li);
}

async function listCatalogs() {
  for (const name of ['workflows', 'models', 'templates', 'logos']) {
    try {
      const response = await fetch(`/builtin/${name}.json`);
      if (!response.ok) {
        line(catalogs, `${name}.json: ${response.status}`);
        continue;
      }
      const items = await response.json();
      const ids = items.map((it) => it.workflow_id || it.model_id || it.template_id || it.id);
      line(catalogs, `${name}.json: ${items.length} — ${ids.join(', ')}`);
    } catch (e) {
      line(catalogs, `${name}.json: ${e}`);
    }
  }
}

async function start() {
  if (!shell || !shell.isShell) {
    status.textContent = '未在桌面外壳中运行';
    status.className = 'bad';
    return;
  }
  try {
    // The first command of the page, and a note to the shell that its answer
    // arrived (the start-up benchmark measures up to here).
    const echo = await shell.invoke('check_echo', { value: 'ready' });
    await shell.invoke('check_ready', { echo });
    await shell.listen('shell-check://drag', (e) => {
      window.__checkEvents.push(e);
      line(events, JSON.stringify(e.payload));
    });
    document.getElementById('version').textContent = await shell.invoke('app.version');
    status.textContent = '窗口正常，桥接已连通';
    status.className = 'ok';
  } catch (e) {
    status.textContent = `桥接失败：${JSON.stringify(e)}`;
    status.className = 'bad';
  }
  await listCatalogs();
  window.__checkReady = true;
}

start();
