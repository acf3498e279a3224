// The item editor dialog over a board in Chromium, with the toolbar's shape menu and pen
// and a themed select, driven by real mouse and keyboard input. The page's shell stores
// what the dialog saves.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, open_page, screenshot } from './browser.mjs';
import { PREVIEW_FIELDS, linkItem, noteItem, plainTextItem, rectangleItem } from '../support/item_editor_fixtures.mjs';

const web = harness_edition_for_suite();

async function withPage(body) {
  const { context, page, errors } = await open_page(web.browser, { locale: 'zh-CN', viewport: { width: 1200, height: 800 } });
  try {
    await page.goto(`${web.origin}/harness/index.html?page=item-editor&lang=zh-CN`);
    await page.waitForSelector('body[data-item-editor-ready="true"]');
    await body(page);
    assert.deepEqual(errors, []);
  } catch (error) {
    await screenshot(page, `item-editor-failure-${Date.now()}`);
    throw error;
  } finally {
    await context.close();
  }
}

const state = (page) => page.evaluate(() => globalThis.__plumweftItemEditor.state());
const load = (page, items, tool) => page.evaluate(([i, t]) => globalThis.__plumweftItemEditor.load(i, t), [items, tool]);
async function edit(page, id, options) {
  await page.evaluate(([i, o]) => globalThis.__plumweftItemEditor.edit(i, o), [id, options]);
  await page.getByRole('dialog').waitFor();
}

const dialog = (page) => page.getByRole('dialog');
const question = (page) => page.getByRole('alertdialog', { name: '保存修改？' });

describe('closing the item editor', () => {
  it('Cancel closes at once with changes; Escape and the close button ask, and then only dismiss the question', async () => {
    await withPage(async (page) => {
      await load(page, [linkItem()]);
      await edit(page, 'link');
      await page.keyboard.press('End');
      await page.keyboard.type(' 改');
      await page.getByRole('button', { name: '取消', exact: true }).click();
      await dialog(page).waitFor({ state: 'detached' });
      assert.equal((await state(page)).closes, 1);
      assert.equal(await question(page).count(), 0);

      await edit(page, 'link');
      // Nothing changed yet: Escape closes without a question.
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });

      await edit(page, 'link');
      await page.keyboard.press('End');
      await page.keyboard.type(' 改');
      await page.keyboard.press('Escape');
      await question(page).waitFor();
      assert.equal(await question(page).getByText('这张卡片有尚未保存的修改。').count(), 1);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), '保存', 'the question focuses its save button');
      assert.equal(await page.locator('form.item-editor-form').evaluate((form) => form.inert), true);
      await page.keyboard.press('Escape');
      await question(page).waitFor({ state: 'detached' });
      assert.equal(await dialog(page).count(), 1, 'Escape with the question open dismisses the question only');
      assert.equal(await page.evaluate(() => document.activeElement?.value), '示例页面 改', 'the focus is back in the title');

      await dialog(page).getByRole('button', { name: '关闭', exact: true }).click();
      await question(page).waitFor();
      await page.getByRole('button', { name: '继续编辑' }).click();
      await question(page).waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('textbox', { name: '标题' }).inputValue(), '示例页面 改');

      await dialog(page).getByRole('button', { name: '关闭', exact: true }).click();
      await question(page).getByRole('button', { name: '不保存' }).click();
      await dialog(page).waitFor({ state: 'detached' });
      const after = await state(page);
      assert.deepEqual([after.saved.length, after.items[0].title], [0, '示例页面']);
    });
  });

  it('"保存" in the question submits: a bad address shows its error and keeps the draft, a good one saves', async () => {
    await withPage(async (page) => {
      await load(page, [linkItem()]);
      await edit(page, 'link');
      const address = page.getByRole('textbox', { name: '网页地址' });
      await address.fill('not an address');
      await page.keyboard.press('Escape');
      await question(page).getByRole('button', { name: '保存', exact: true }).click();
      await question(page).waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('alert').textContent(), '请输入有效的网址，例如 https://example.com');
      assert.equal(await address.inputValue(), 'not an address');
      assert.equal((await state(page)).saved.length, 0);
      // The form is live again: the address can be mended and saved.
      await address.fill('example.org/next');
      await page.getByRole('button', { name: '保存', exact: true }).click();
      await dialog(page).waitFor({ state: 'detached' });
      assert.equal((await state(page)).saved[0].url, 'https://example.org/next');
    });
  });
});

describe('saving a link', () => {
  it('the same address keeps the preview, a changed one clears it, and an empty title becomes the host name', async () => {
    await withPage(async (page) => {
      await load(page, [linkItem({ url: 'https://example.com/start' })]);
      await edit(page, 'link');
      await page.getByRole('textbox', { name: '网页地址' }).fill('  example.com/start ');
      await page.getByRole('textbox', { name: '备注' }).fill('留着');
      await page.getByRole('button', { name: '保存', exact: true }).click();
      await dialog(page).waitFor({ state: 'detached' });
      let saved = (await state(page)).saved.at(-1);
      assert.equal(saved.content, '留着');
      for (const key of PREVIEW_FIELDS) assert.equal(saved[key], linkItem()[key], key);

      await edit(page, 'link');
      await page.getByRole('textbox', { name: '标题' }).fill('   ');
      await page.getByRole('textbox', { name: '网页地址' }).fill('https://www.example.net/other?x=1');
      await page.getByRole('button', { name: '保存', exact: true }).click();
      await dialog(page).waitFor({ state: 'detached' });
      saved = (await state(page)).saved.at(-1);
      assert.deepEqual([saved.title, saved.url], ['www.example.net', 'https://www.example.net/other?x=1']);
      for (const key of PREVIEW_FIELDS) assert.equal(key in saved, false, key);
    });
  });

  it('"打开网页" opens the normalised address, and shows only while the address is a valid one', async () => {
    await withPage(async (page) => {
      await load(page, [linkItem()]);
      await edit(page, 'link');
      await page.context().route('https://example.com/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>page</p>' }));
      await page.getByRole('textbox', { name: '网页地址' }).fill(' Example.com/path?q=1 ');
      const open = page.getByRole('button', { name: '打开网页' });
      const [popup] = await Promise.all([page.context().waitForEvent('page'), open.click()]);
      await popup.waitForURL('https://example.com/path?q=1');
      assert.equal(await popup.evaluate(() => window.opener), null, 'the opened page learns nothing of this one');
      await popup.close();
      await page.getByRole('textbox', { name: '网页地址' }).fill('javascript:alert(1)');
      assert.equal(await open.count(), 0);
    });
  });
});

describe('texts', () => {
  it('a plain text opens in its field, and its title follows the trimmed text, or the text word when blank', async () => {
    await withPage(async (page) => {
      await load(page, [plainTextItem()]);
      await edit(page, 'plain');
      assert.equal(await page.getByRole('textbox', { name: '标题' }).count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'textbox');
      await page.keyboard.type('  第一行 ');
      await page.getByRole('button', { name: '保存', exact: true }).click();
      await dialog(page).waitFor({ state: 'detached' });
      let saved = (await state(page)).saved.at(-1);
      assert.deepEqual([saved.title, saved.content.trim()], ['第一行', '第一行']);

      await edit(page, 'plain');
      await page.keyboard.press('Control+A');
      await page.keyboard.press('Backspace');
      await page.getByRole('button', { name: '保存', exact: true }).click();
      await dialog(page).waitFor({ state: 'detached' });
      saved = (await state(page)).saved.at(-1);
      assert.deepEqual([saved.title, saved.content.trim()], ['文字', '']);
    });
  });

  it('a note with equivalent runs closes without asking; bold typed into it is saved with its runs', async () => {
    await withPage(async (page) => {
      await load(page, [noteItem()]);
      await edit(page, 'note');
      assert.equal(await page.getByRole('spinbutton', { name: '字号' }).inputValue(), '15');
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      assert.equal((await state(page)).closes, 1);

      await edit(page, 'note');
      const field = page.getByRole('textbox', { name: '内容' });
      await field.click();
      await page.keyboard.press('End');
      await page.keyboard.press('Control+B');
      await page.keyboard.type('c');
      await page.getByRole('button', { name: '保存', exact: true }).click();
      await dialog(page).waitFor({ state: 'detached' });
      const saved = (await state(page)).saved.at(-1);
      assert.equal(saved.content, 'abc');
      assert.deepEqual(saved.textRuns.filter((run) => run.bold).map((run) => run.text), ['c']);
    });
  });
});

describe('colours', () => {
  it('the transparency slider at 25 stores opacity 0.75 and the swatch keeps it', async () => {
    await withPage(async (page) => {
      await load(page, [rectangleItem()]);
      await edit(page, 'rect');
      const fill = page.getByRole('group', { name: '填充' });
      const slider = fill.getByRole('slider', { name: '透明度' });
      await slider.focus();
      for (let i = 0; i < 25; i += 1) await page.keyboard.press('ArrowRight');
      assert.equal(await fill.locator('output').textContent(), '25%');
      await fill.getByRole('button', { name: '#e05b60' }).click();
      await page.getByRole('button', { name: '保存', exact: true }).click();
      await dialog(page).waitFor({ state: 'detached' });
      const saved = (await state(page)).saved[0];
      assert.deepEqual([saved.fill, saved.fillOpacity], ['#e05b60', 0.75]);
    });
  });
});

describe('the toolbar', () => {
  it('the shape button leaves an active shape tool; otherwise it and "更多图形" open the menu, whose entries choose', async () => {
    await withPage(async (page) => {
      await load(page, [], 'ellipse');
      const main = page.getByRole('button', { name: '图形工具' });
      const drawing = () => main.locator('svg').getAttribute('class');
      assert.deepEqual([await drawing(), await main.getAttribute('aria-pressed')], ['lucide lucide-circle', 'true']);
      await main.click();
      await page.waitForFunction(() => globalThis.__plumweftItemEditor.state().tool === 'select');
      assert.equal(await page.getByRole('menu').count(), 0, 'leaving the tool opens no menu');
      assert.equal(await drawing(), 'lucide lucide-rectangle-horizontal');

      await main.click();
      await page.getByRole('menuitemradio', { name: '绘制三角形' }).click();
      await page.getByRole('menu').waitFor({ state: 'detached' });
      assert.equal((await state(page)).tool, 'triangle');
      assert.equal(await drawing(), 'lucide lucide-triangle');

      await page.getByRole('button', { name: '更多图形' }).click();
      await page.getByRole('menuitemradio', { name: '绘制三角形' }).click();
      assert.equal((await state(page)).tool, 'select', 'the active shape chosen again puts select back');

      await page.getByRole('button', { name: '更多图形' }).click();
      await page.getByRole('menu').waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      await page.getByRole('button', { name: '更多图形' }).click();
      await page.mouse.click(300, 300);
      await page.getByRole('menu').waitFor({ state: 'detached' });
    });
  });

  it('the pen button takes and leaves the pen; its group sets colour and width', async () => {
    await withPage(async (page) => {
      await load(page, []);
      const pen = page.getByRole('button', { name: '画笔', exact: true });
      assert.equal(await pen.getAttribute('title'), '画笔 · Esc 退出');
      await pen.click();
      const group = page.getByRole('group', { name: '画笔设置' });
      await group.waitFor();
      assert.equal((await state(page)).tool, 'pen');
      const width = group.getByRole('slider', { name: '画笔粗细' });
      await width.focus();
      await page.keyboard.press('ArrowRight');
      await group.getByRole('button', { name: '#2fac6c' }).click();
      assert.deepEqual((await state(page)).pen, { color: '#2fac6c', opacity: 1, width: 4 });
      const sample = await group.locator('.pen-sample').evaluate((element) => [element.getBoundingClientRect().width, getComputedStyle(element).backgroundColor]);
      assert.deepEqual(sample, [4, 'rgb(47, 172, 108)']);
      await pen.click();
      await group.waitFor({ state: 'detached' });
      assert.equal((await state(page)).tool, 'select');
    });
  });
});

describe('the themed select', () => {
  const combobox = (page) => page.getByRole('combobox', { name: '语言' });
  const highlighted = (page) =>
    page.evaluate(() => {
      const button = document.querySelector('[role="combobox"]');
      const id = button?.getAttribute('aria-activedescendant');
      return id ? document.getElementById(id)?.textContent : null;
    });
  const expanded = async (page) => (await combobox(page).getAttribute('aria-expanded')) === 'true';

  it('opens, moves cyclically, jumps to the ends and chooses with the keys, and refuses a disabled option', async () => {
    await withPage(async (page) => {
      await combobox(page).focus();
      await page.keyboard.press('ArrowDown');
      assert.deepEqual([await expanded(page), await highlighted(page)], [true, '简体中文'], 'a closed list opens on the current value');
      await page.keyboard.press('ArrowUp');
      assert.equal(await highlighted(page), 'English', 'up from the first wraps to the last');
      await page.keyboard.press('ArrowDown');
      assert.equal(await highlighted(page), '简体中文');
      await page.keyboard.press('End');
      assert.equal(await highlighted(page), 'English');
      await page.keyboard.press('Enter');
      assert.deepEqual([await expanded(page), (await state(page)).language, await combobox(page).textContent()], [false, 'en', 'English']);

      await page.keyboard.press(' ');
      assert.deepEqual([await expanded(page), await highlighted(page)], [true, 'English']);
      assert.equal(await page.getByRole('option', { name: 'English' }).getAttribute('aria-selected'), 'true');
      await page.keyboard.press('Home');
      assert.equal(await highlighted(page), '简体中文');
      await page.keyboard.press('Tab');
      assert.equal(await expanded(page), false, 'Tab closes');

      await page.evaluate(() => globalThis.__plumweftItemEditor.disableOptions(['zh-TW']));
      await combobox(page).focus();
      await page.keyboard.press('Home');
      await page.keyboard.press('ArrowDown');
      assert.equal(await highlighted(page), '繁體中文');
      await page.keyboard.press('Enter');
      assert.equal((await state(page)).language, 'en', 'a disabled option is not chosen');
      await page.getByRole('option', { name: '繁體中文' }).click({ force: true });
      assert.equal((await state(page)).language, 'en');
    });
  });

  it('the pointer clears the highlight, an option press keeps the focus, and a second Enter closes without choosing', async () => {
    await withPage(async (page) => {
      await combobox(page).focus();
      await page.keyboard.press('Enter');
      assert.deepEqual([await expanded(page), await highlighted(page)], [true, '简体中文']);
      await page.keyboard.press('ArrowDown');
      const option = page.getByRole('option', { name: 'English' });
      await option.hover();
      assert.equal(await highlighted(page), null);
      await page.keyboard.press('Enter');
      assert.deepEqual([await expanded(page), (await state(page)).language], [false, 'zh-CN'], 'with nothing highlighted Enter closes');
      await combobox(page).click();
      await option.click();
      assert.equal((await state(page)).language, 'en');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'combobox');
    });
  });

  it('closes on a press outside, on Escape and when the window loses focus', async () => {
    await withPage(async (page) => {
      const reopen = async () => {
        await combobox(page).click();
        assert.equal(await expanded(page), true);
      };
      await reopen();
      await page.mouse.click(600, 500);
      assert.equal(await expanded(page), false);
      await reopen();
      await page.mouse.click(600, 500, { button: 'right' });
      assert.equal(await expanded(page), false, 'a context-menu press outside closes it');
      await reopen();
      await page.keyboard.press('Escape');
      assert.equal(await expanded(page), false);
      await reopen();
      // Focus moving between elements is no window blur; the window's own is.
      await page.evaluate(() => document.querySelector('.board')?.focus());
      assert.equal(await expanded(page), true);
      await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
      await page.waitForFunction(() => document.querySelector('[role="combobox"]')?.getAttribute('aria-expanded') === 'false');
    });
  });
});
