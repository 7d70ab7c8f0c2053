// The studio frame on screen: start-up screens and every dialog with its exact texts in both
// themes (a screenshot of each is kept), Escape and outside clicks, and the preview back end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, bootstrapPayload, deferred, errorPayload } from './harness.mjs';
import { IMAGE_CARD_TITLE, dialog, expectTexts, withImageCard } from './frame-fixtures.mjs';

let h;
before(async () => {
  h = await startHarness(import.meta.url);
});
after(() => h.close());

test('loading screen while start-up runs, error screen on failure, forced reload recovers', async () => {
  const held = deferred();
  let calls = 0;
  const s = await h.open({
    mode: 'desktop',
    wait: '[data-testid="loading-screen"]',
    handlers: {
      bootstrap_studio: () => {
        calls += 1;
        return calls === 1 ? held.promise : bootstrapPayload();
      },
    },
  });
  const { page } = s;
  assert.equal(await page.getByTestId('loading-screen').innerText(), '⚡ 正在加载 Vantoro 本地画布工作台…');
  await s.shot('loading-light');

  held.reject(errorPayload('STORAGE_ERROR', '数据库已被另一个进程锁定'));
  const errorScreen = page.getByTestId('error-screen');
  await errorScreen.waitFor();
  await expectTexts(errorScreen, ['OOPS!', '初始化工作台失败', '数据库已被另一个进程锁定', '重新加载工作台']);
  await s.shot('error-light');

  await page.getByRole('button', { name: '重新加载工作台' }).click();
  await page.getByTestId('top-bar').waitFor();
  assert.equal(calls, 2);
  await s.close();
});

// Each dialog: how to open it, the texts it must show, whether a click outside closes it.
const DIALOGS = [
  {
    name: '配置 Kie.ai 官方算力 API Key',
    open: async (page, theme) =>
      page.getByRole('button', { name: theme === 'dark' ? '换Key' : '配置 Kie 算力 Key' }).click(),
    texts: (theme) => [
      '30 秒获取专属算力 Key（按实际出图直接消费，零中间商差价）：',
      '打开 Kie.ai 官网注册登录并充值积分；',
      '进入控制台「API Keys」页面，新建并复制一串 API Key；',
      '粘贴至下方输入框保存（安全加密存储于系统钥匙串，直连官方接口）。',
      '用浏览器打开 kie.ai/api-key',
      '国内连不上？配置系统/本地代理',
      '严格仅存入本机 macOS 钥匙串 / Windows 凭据库',
      '验证并保存 Key',
      ...(theme === 'dark' ? ['当前已绑 Key：sk-a••••wxyz', '清除'] : []),
    ],
    closeLabel: '关闭算力Key配置窗口',
    placeholders: ['粘贴你的 Kie.ai Bearer API Key…'],
    outsideCloses: false,
    shot: 'key-dialog',
  },
  {
    name: '设置：网络代理 · 自动导出 · 软件更新',
    open: (page) => page.getByRole('button', { name: '设置', exact: true }).click(),
    texts: () => [
      'Kie.ai 网络连接与代理模式',
      '测试 Kie.ai 连通性',
      '跟随系统代理 (推荐)',
      '强制直连',
      '手动本地代理',
      '每张成片自动同步导出到指定本地文件夹',
      '选择文件夹',
      '软件版本与自动更新（当前 v0.1.2）',
      '检查更新',
    ],
    closeLabel: '关闭设置窗口',
    placeholders: ['未指定自动导出目录（仍可在卡片一键复制或拖进剪映）'],
    outsideCloses: false,
    shot: 'settings-dialog',
  },
  {
    name: '从精选封面模板库选图',
    open: (page) => page.getByRole('button', { name: '模板库选图' }).first().click(),
    texts: () => ['上传新模板', '全部 (6)', '默认分组 (6)', '手绘数据故事四宫格', '黑橙绿阶梯演进流'],
    closeLabel: '关闭模板选择窗',
    placeholders: [],
    outsideCloses: false,
    shot: 'template-picker',
  },
  {
    name: '确认删除图片卡？',
    open: (page) => page.getByRole('button', { name: '移除画布图片卡' }).click(),
    texts: () => [
      `即将从当前无限画布删除 「${IMAGE_CARD_TITLE}」。`,
      '提示：仅从当前画布移除该图片卡，不会删除您电脑文件夹中的原始照片，也不影响已派生的封面生成器卡。',
      '取消',
      '确认删除',
    ],
    closeLabel: '取消删除',
    placeholders: [],
    outsideCloses: true,
    shot: 'delete-dialog',
  },
  {
    name: '高清封面大图预览',
    open: (page) => page.getByRole('button', { name: '放大查看原图' }).click(),
    texts: () => [],
    closeLabel: '关闭大图预览',
    placeholders: [],
    outsideCloses: true,
    shot: 'lightbox',
  },
];

for (const theme of ['light', 'dark']) {
  test(`every dialog in the ${theme} theme: texts, Escape, outside click`, async () => {
    const boot = bootstrapPayload((b) => {
      b.settings.theme = theme;
      withImageCard(b);
      if (theme === 'dark') b.apiKey = { configured: true, maskedKey: 'sk-a••••wxyz' };
    });
    const s = await h.open({ mode: 'desktop', bootstrap: boot });
    const { page } = s;
    assert.equal(await s.theme(), theme);
    await s.shot(`studio-${theme}`);

    for (const d of DIALOGS) {
      await d.open(page, theme);
      const layer = dialog(page, d.name);
      await layer.waitFor();
      assert.equal(await layer.getAttribute('aria-modal'), 'true');
      await expectTexts(layer, d.texts(theme));
      await layer.getByRole('button', { name: d.closeLabel }).waitFor();
      for (const p of d.placeholders) await layer.getByPlaceholder(p).waitFor();
      if (d.name === '高清封面大图预览') await layer.getByRole('img', { name: '高清封面大图' }).waitFor();
      await page.waitForTimeout(150); // let the template images decode before the screenshot
      await s.shot(`${d.shot}-${theme}`);

      await page.mouse.click(6, 450);
      if (d.outsideCloses) {
        await layer.waitFor({ state: 'detached' });
        await d.open(page, theme);
        await layer.waitFor();
      } else {
        assert.equal(await layer.count(), 1, `${d.name} must stay open after a click outside it`);
      }
      await page.keyboard.press('Escape');
      await layer.waitFor({ state: 'detached' });
    }
    assert.deepEqual(s.bridge.callsOf('delete_canvas_image_card'), []);
    assert.deepEqual(s.errors, []);
    await s.close();
  });
}

test('the preview back end: key, balance and the theme switch', async () => {
  const s = await h.open({ mode: 'preview' });
  const { page } = s;
  assert.equal(await s.theme(), 'light');
  const barBorder = () => page.getByTestId('top-bar').evaluate((el) => getComputedStyle(el).borderBottomColor);
  assert.equal(await barBorder(), 'rgb(17, 17, 17)');

  const toggle = page.getByRole('button', { name: '切换经典波普纸本（浅色） / 纵横宇宙暗夜波普（深色）' });
  await toggle.click();
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
  assert.equal(await barBorder(), 'rgb(255, 225, 53)');
  await s.shot('preview-dark');

  await page.getByRole('button', { name: '配置 Kie 算力 Key' }).click();
  const layer = dialog(page, '配置 Kie.ai 官方算力 API Key');
  await layer.getByPlaceholder('粘贴你的 Kie.ai Bearer API Key…').fill('preview-key-123456');
  await layer.getByRole('button', { name: '验证并保存 Key' }).click();
  await layer.waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('credits-value').innerText(), '1280.0');

  await toggle.click();
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
  assert.deepEqual(s.errors, []);
  await s.close();
});

