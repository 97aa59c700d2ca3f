import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { openWorkspace, screenshot, waitForIdle, waitReady } from './support.mjs'

// The versions page against the real executable and the test databases:
// MariaDB stands in for OceanBase, PostgreSQL for openGauss. The fixtures live
// in a database and schemas of this test's own, so that other tests' tables
// do not matter.

const oceanDatabase = 'velk_versions'
const wideName = 'versions_wide_table_with_a_long_name_for_layout_checks'

function environment() {
  const env = process.env
  const needed = ['VELK_TEST_HOST', 'VELK_TEST_MARIADB_PLAIN_PORT', 'VELK_TEST_PG_PORT', 'VELK_TEST_PG_SCRAM_USER']
  const missing = needed.filter((name) => !env[name])
  if (missing.length > 0) throw new Error(`the test databases are not running (missing ${missing.join(', ')})`)
  return env
}

function mariadb(env, sql) {
  execFileSync(
    'mariadb',
    ['--default-character-set=utf8mb4', '-h', env.VELK_TEST_HOST, '-P', env.VELK_TEST_MARIADB_PLAIN_PORT, '-u', env.VELK_TEST_MARIADB_USER, `-p${env.VELK_TEST_MARIADB_PASSWORD}`, '--skip-ssl', '-e', sql],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  )
}

function psql(env, sql) {
  execFileSync(
    'psql',
    ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', env.VELK_TEST_HOST, '-p', env.VELK_TEST_PG_PORT, '-U', env.VELK_TEST_PG_SCRAM_USER, '-d', env.VELK_TEST_PG_DATABASE, '-c', sql],
    { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, PGPASSWORD: env.VELK_TEST_PG_SCRAM_PASSWORD, PGCLIENTENCODING: 'UTF8', PGSSLMODE: 'disable' } },
  )
}

function createFixtures(env) {
  const wideColumns = Array.from({ length: 40 }, (_, n) => `c${String(n).padStart(2, '0')}_${n % 2 ? 'amount' : 'label_text'} varchar(40) DEFAULT 'value ${n}'`).join(', ')
  mariadb(
    env,
    `DROP DATABASE IF EXISTS ${oceanDatabase}; CREATE DATABASE ${oceanDatabase} CHARACTER SET utf8mb4; USE ${oceanDatabase};
     CREATE TABLE versions_orders (id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY, customer varchar(60) NOT NULL COMMENT '客户名称',
       amount decimal(12,2) DEFAULT 0, note text NULL, KEY versions_orders_customer (customer)) COMMENT '订单';
     INSERT INTO versions_orders (customer, amount, note)
       WITH RECURSIVE n AS (SELECT 1 AS i UNION ALL SELECT i + 1 FROM n WHERE i < 25)
       SELECT CONCAT('customer-', LPAD(i, 2, '0')), i * 10.5, IF(i % 3 = 0, NULL, CONCAT('note ', i)) FROM n;
     CREATE TABLE versions_no_key (label varchar(20), amount int);
     INSERT INTO versions_no_key VALUES ('one', 1), ('two', 2);
     CREATE TABLE versions_events (id int NOT NULL PRIMARY KEY, kind varchar(20) NOT NULL);
     SET SESSION max_recursive_iterations = 20000;
     INSERT INTO versions_events WITH RECURSIVE n AS (SELECT 1 AS i UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
       SELECT i, CONCAT('event-', i) FROM n;
     CREATE TABLE ${wideName} (id int NOT NULL PRIMARY KEY, ${wideColumns});
     INSERT INTO ${wideName} (id) VALUES (1), (2), (3);
     CREATE VIEW versions_order_view AS SELECT id, customer FROM versions_orders;`,
  )
  psql(
    env,
    `DROP SCHEMA IF EXISTS versions_shop CASCADE; DROP SCHEMA IF EXISTS versions_audit CASCADE;
     CREATE SCHEMA versions_shop; CREATE SCHEMA versions_audit;
     CREATE TABLE versions_shop.customers (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text NOT NULL);
     COMMENT ON TABLE versions_shop.customers IS '客户';
     INSERT INTO versions_shop.customers (name) SELECT 'name ' || i FROM generate_series(1, 12) AS i;
     CREATE TABLE versions_shop.tags (tag text);
     CREATE TABLE versions_audit.entries (at timestamp DEFAULT now());`,
  )
}

async function saveConnection(page, connection, password) {
  const answer = await page.evaluate(async (body) => {
    const response = await fetch('/api/v1/connections', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
    return { status: response.status, body: await response.json() }
  }, { connection: { id: '', databases: [], version: '', ...connection }, password, database: connection.defaultDatabase })
  assert.equal(answer.status, 200, JSON.stringify(answer.body))
}


/** A node button of the tree, by its exact label. */
const node = (main, label) => main.locator('.node__button', { has: main.page().locator('.node__label', { hasText: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) }).first()

async function search(main, text) {
  await main.getByLabel('搜索数据库对象').fill(text)
  await waitForIdle(main.page())
}

/** Waits until a draft has read its objects: ticks made before are reset by the load. */
async function loaded(draft) {
  await draft.locator('section[aria-label="对象范围"][aria-busy="false"]').waitFor()
}

/** Clicks and waits for the download it starts, both awaited so that neither is left behind. */
async function download(page, button) {
  const [started] = await Promise.all([page.waitForEvent('download'), button.click()])
  return started
}

/** Saves a download into the folder and gives its name and bytes. */
async function take(download, folder) {
  const name = download.suggestedFilename()
  const path = join(folder, name)
  await download.saveAs(path)
  return { name, path, bytes: readFileSync(path) }
}

export default async function ({ browser, baseURL }) {
  const env = environment()
  createFixtures(env)
  const folder = mkdtempSync(join(tmpdir(), 'velk-versions-'))
  try {
    for (const scheme of ['light', 'dark']) {
      const { context, page, errors } = await openWorkspace(browser, baseURL + '/#/versions', { viewport: { width: 1280, height: 820 }, colorScheme: scheme, acceptDownloads: true, clipboard: true })
      try {
        const main = page.getByRole('main', { name: '版本' })
        if (scheme === 'light') {
          await main.getByText('尚未配置数据库连接。').waitFor()
          await main.getByText('选择数据库连接').waitFor()
          await screenshot(page, `versions-empty-${scheme}`)
          await saveConnection(page, {
            name: 'orders-ocean',
            engine: 'OceanBase',
            host: env.VELK_TEST_HOST,
            port: Number(env.VELK_TEST_MARIADB_PLAIN_PORT),
            username: env.VELK_TEST_MARIADB_USER,
            defaultDatabase: oceanDatabase,
            mode: 'MySQL 兼容',
          }, env.VELK_TEST_MARIADB_PASSWORD)
          await saveConnection(page, {
            name: 'reporting-kingbase-with-a-rather-long-connection-name-for-the-tree',
            engine: 'KingbaseES',
            host: env.VELK_TEST_HOST,
            port: Number(env.VELK_TEST_PG_PORT),
            username: env.VELK_TEST_PG_SCRAM_USER,
            defaultDatabase: env.VELK_TEST_PG_DATABASE,
            mode: 'MySQL 语义',
          }, env.VELK_TEST_PG_SCRAM_PASSWORD)
          await page.reload()
          await waitReady(page)
        }
        await main.getByText('2 个连接').waitFor()

        // The first connection is selected and expanded: its databases.
        await main.getByRole('heading', { name: 'orders-ocean' }).waitFor()
        await node(main, oceanDatabase).waitFor()
        await main.getByRole('cell', { name: oceanDatabase }).waitFor()
        assert.match(await main.locator('.facts').innerText(), /OceanBase[\s\S]*MySQL 兼容/)
        await waitForIdle(page)
        await screenshot(page, `versions-connection-${scheme}`)

        // The database: its schema named like it is left out, the groups hang under it.
        await main.getByRole('button', { name: `展开 ${oceanDatabase}` }).click()
        await node(main, '表').waitFor()
        await node(main, '视图').waitFor()
        assert.equal(await main.locator('.node__label', { hasText: new RegExp(`^${oceanDatabase}$`) }).count(), 1)
        await node(main, oceanDatabase).click()
        await main.getByText('对象清单').waitFor()
        assert.match(await main.getByText(/^\d+ 项$/).first().innerText(), /^5 项$/)
        await waitForIdle(page)
        await screenshot(page, `versions-database-${scheme}`)

        // From the overview list to a table: structure.
        await main.getByRole('button', { name: 'versions_orders', exact: true }).last().click()
        await main.getByRole('heading', { name: 'versions_orders' }).waitFor()
        assert.deepEqual(await main.getByLabel('当前对象路径').locator('.detail__crumb').allInnerTexts(), ['orders-ocean', oceanDatabase, 'versions_orders'])
        await main.getByText('4 列').waitFor()
        assert.match(await main.locator('.detail__subtitle').innerText(), /^订单 · 表 · OceanBase$/)
        await main.getByText('主键', { exact: true }).first().waitFor()
        await main.getByRole('cell', { name: '唯一索引' }).or(main.getByRole('cell', { name: '普通索引' })).first().waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-structure-${scheme}`)

        // Data pages of 10 rows.
        await main.getByRole('tab', { name: '数据', exact: true }).click()
        await main.getByText('第 1 页 · 10 行').waitFor()
        assert.equal(await main.getByRole('button', { name: '上一页' }).isDisabled(), true)
        assert.match(await main.locator('.grid--data tbody tr').first().innerText(), /^1\s+1\s+customer-01/)
        await main.getByRole('cell', { name: 'NULL' }).first().waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-data-${scheme}`)
        await main.getByRole('button', { name: '下一页' }).click()
        await main.getByText('第 2 页 · 10 行').waitFor()
        assert.match(await main.locator('.grid--data tbody tr').first().innerText(), /^11\s+11\s+customer-11/)
        await main.getByRole('button', { name: '下一页' }).click()
        await main.getByText('第 3 页 · 5 行').waitFor()
        assert.equal(await main.getByRole('button', { name: '下一页' }).isDisabled(), true)
        await main.getByLabel('筛选当前表数据').fill('CUSTOMER-2')
        await main.getByText('第 3 页 · 5 行').waitFor()
        await main.getByLabel('筛选当前表数据').fill('customer-25')
        await main.getByText('第 3 页 · 1 行').waitFor()
        const json = await take(await download(page, main.getByRole('button', { name: '导出本页 JSON' })), folder)
        assert.equal(json.name, 'versions_orders.json')
        assert.deepEqual(JSON.parse(json.bytes.toString('utf8')).map((row) => row.customer), ['customer-25'])
        await main.getByLabel('筛选当前表数据').fill('nobody-has-this')
        await main.getByText('无匹配数据。').waitFor()
        assert.equal(await main.getByRole('button', { name: '导出本页 JSON' }).isDisabled(), true)
        await waitForIdle(page)
        await screenshot(page, `versions-data-no-match-${scheme}`)
        await main.getByRole('button', { name: '上一页' }).click()
        await main.getByText('第 2 页 · 0 行').waitFor()
        // A page the server cannot read: the message with a retry.
        await main.getByLabel('筛选当前表数据').fill('')
        const refuse = (route) => route.fulfill({ status: 502, contentType: 'application/json', body: JSON.stringify({ code: 'CATALOG_FAILED', message: '数据库暂时不可用。', retryable: true }) })
        await page.route('**/table-rows?**', refuse)
        await main.getByRole('button', { name: '上一页' }).click()
        await main.getByText('数据库暂时不可用。').waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-data-error-${scheme}`)
        await page.unroute('**/table-rows?**', refuse)
        await main.getByRole('button', { name: '重试' }).click()
        await main.getByText('第 1 页 · 10 行').waitFor()

        // The definition, generated from the columns.
        await main.getByRole('tab', { name: '定义', exact: true }).click()
        await main.getByText('建表定义').waitFor()
        const definition = await main.locator('.definition').innerText()
        assert.match(definition, /^CREATE TABLE `versions_orders` \(\n {2}`id` bigint\(20\) NOT NULL AUTO_INCREMENT,/)
        assert.match(definition, /\n {2}PRIMARY KEY \(`id`\)\n\);$/)
        await main.getByRole('button', { name: '复制 SQL' }).click()
        await main.getByRole('button', { name: '已复制' }).waitFor()
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), definition)
        await waitForIdle(page)
        await screenshot(page, `versions-definition-${scheme}`)
        // A clipboard that refuses: the notice says what to do instead.
        await page.evaluate(() => {
          navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'))
        })
        await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '复制 SQL'))
        await main.getByRole('button', { name: '复制 SQL' }).click()
        await main.getByRole('alert').filter({ hasText: '无法访问剪贴板，可选中定义并复制。' }).waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-notice-${scheme}`)
        await main.getByRole('alert').filter({ hasText: '无法访问剪贴板' }).waitFor({ state: 'detached', timeout: 6_000 })

        // Search keeps matches with their ancestors; only loaded parts match.
        await search(main, 'no_key')
        assert.deepEqual(await main.locator('.node__label').allInnerTexts(), ['orders-ocean', oceanDatabase, '表', 'versions_no_key'])
        assert.equal(await main.getByRole('button', { name: `收起 ${oceanDatabase}` }).isDisabled(), true)
        // A slow table read shows that the object is being read.
        const slow = async (route) => {
          await new Promise((resolve) => setTimeout(resolve, 1_500))
          await route.continue()
        }
        await page.route('**/table?**', slow)
        await node(main, 'versions_no_key').click()
        await main.getByText('正在读取对象…').waitFor()
        await screenshot(page, `versions-node-loading-${scheme}`)
        await main.getByText('正在读取对象…').waitFor({ state: 'detached' })
        await page.unroute('**/table?**', slow)
        await main.getByRole('tab', { name: '数据', exact: true }).click()
        await main.getByText('第 1 页 · 2 行').waitFor()
        assert.equal(await main.getByRole('button', { name: '下一页' }).isDisabled(), true)
        await main.getByRole('tab', { name: '定义', exact: true }).click()
        assert.doesNotMatch(await main.locator('.definition').innerText(), /PRIMARY KEY/)
        await search(main, 'no-object-is-called-this')
        await main.getByText('没有匹配的数据库对象。').waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-search-empty-${scheme}`)

        // 10,000 rows: page by page.
        await search(main, 'versions_events')
        await node(main, 'versions_events').click()
        await main.getByRole('tab', { name: '数据', exact: true }).click()
        await main.getByText('第 1 页 · 10 行').waitFor()
        await main.getByRole('button', { name: '下一页' }).click()
        await main.getByText('第 2 页 · 10 行').waitFor()
        assert.match(await main.locator('.grid--data tbody tr').last().innerText(), /^20\s+20\s+event-20/)

        // A wide table with a long name.
        await search(main, 'wide')
        await node(main, wideName).click()
        await main.getByText('41 列').waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-wide-structure-${scheme}`)
        await main.getByRole('tab', { name: '数据', exact: true }).click()
        await main.getByText('第 1 页 · 3 行').waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-wide-data-${scheme}`)

        // A view: only its definition, and only a structure package.
        await search(main, 'order_view')
        await node(main, 'versions_order_view').click()
        await main.getByText('视图定义').waitFor()
        assert.equal(await main.getByRole('tab', { name: '结构', exact: true }).count(), 0)
        assert.equal(await main.getByRole('tab', { name: '数据', exact: true }).count(), 0)
        assert.match(await main.locator('.definition').innerText(), /versions_orders/i)
        await node(main, 'versions_order_view').focus()
        await page.keyboard.press('Shift+F10')
        const menu = page.getByRole('menu', { name: '数据库对象操作' })
        await menu.waitFor()
        assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['生成离线结构包'])
        await waitForIdle(page)
        await screenshot(page, `versions-view-menu-${scheme}`)
        await page.keyboard.press('Escape')
        await menu.waitFor({ state: 'detached' })
        assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'versions_order_view')

        // The menu of a table: keyboard movement wraps, Tab closes.
        await search(main, 'versions_orders')
        await node(main, 'versions_orders').click({ button: 'right' })
        await menu.waitFor()
        const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim())
        assert.equal(await focused(), '生成离线结构包')
        await page.keyboard.press('ArrowDown')
        assert.equal(await focused(), '生成离线数据包')
        await page.keyboard.press('ArrowDown')
        assert.equal(await focused(), '生成离线结构包')
        await page.keyboard.press('End')
        assert.equal(await focused(), '生成离线数据包')
        await page.keyboard.press('Tab')
        await menu.waitFor({ state: 'detached' })

        // Two structure drafts of one table.
        for (let n = 0; n < 2; n++) {
          await node(main, 'versions_orders').click({ button: 'right' })
          await menu.getByRole('menuitem', { name: '生成离线结构包' }).click()
        }
        const tabs = page.getByRole('tablist', { name: '版本工作区标签' })
        assert.deepEqual(await tabs.getByRole('tab').allInnerTexts(), ['对象详情', '离线结构包 · versions_orders', '离线结构包 · versions_orders (2)'])
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-selected')), 'true')
        const second = page.locator('[role="tabpanel"]:visible')
        await second.getByLabel('导出 versions_orders 结构').waitFor()
        await loaded(second)
        assert.match(await second.locator('.draft__value').innerText(), /^orders-ocean \/ velk_versions \/ versions_orders$/)
        // A refused name, then a clean close.
        await second.getByLabel('版本名称').fill('v1.')
        await second.getByRole('button', { name: '生成并下载' }).click()
        await second.getByText('版本名称包含文件名不支持的字符。').waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-draft-refused-${scheme}`)
        await page.getByRole('button', { name: '关闭 离线结构包 · versions_orders (2)' }).click()
        await page.getByText('放弃未保存的修改？').waitFor()
        await page.getByText('关闭「离线结构包 · versions_orders (2)」将放弃这次修改。').waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-draft-close-question-${scheme}`)
        await page.getByRole('button', { name: '继续编辑' }).click()
        await page.getByText('放弃未保存的修改？').waitFor({ state: 'detached' })
        assert.equal(await tabs.getByRole('tab').count(), 3)
        await page.getByRole('button', { name: '关闭 离线结构包 · versions_orders (2)' }).click()
        await page.getByRole('button', { name: '放弃修改' }).click()
        await page.waitForFunction(() => document.querySelectorAll('[aria-label="版本工作区标签"] [role="tab"]').length === 2)
        assert.equal(await tabs.getByRole('tab', { selected: true }).innerText(), '离线结构包 · versions_orders')
        // The clean first draft closes at once.
        await page.getByRole('button', { name: '关闭 离线结构包 · versions_orders' }).click()
        await page.waitForFunction(() => document.querySelectorAll('[aria-label="版本工作区标签"] [role="tab"]').length === 1)
        assert.equal(await tabs.getByRole('tab', { selected: true }).innerText(), '对象详情')

        // A structure package of the group "表": every table selected, built and downloaded.
        await search(main, '')
        await node(main, '表').click({ button: 'right' })
        await menu.getByRole('menuitem', { name: '生成离线结构包' }).click()
        const draft = page.locator('[role="tabpanel"]:visible')
        await draft.getByLabel('导出 versions_orders 结构').waitFor()
        await loaded(draft)
        assert.match(await draft.locator('.draft__value').innerText(), /^orders-ocean \/ velk_versions \/ 表$/)
        await draft.getByText('已选 4 项').waitFor()
        const day = await page.evaluate(() => {
          const d = new Date()
          return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
        })
        assert.equal(await draft.getByLabel('版本名称').inputValue(), `${oceanDatabase}-结构-${day}`)
        await draft.getByLabel('筛选版本包中的对象').fill('events')
        await draft.getByLabel('导出 versions_events 结构').uncheck()
        await draft.getByText('已选 3 项').waitFor()
        await draft.getByLabel('筛选版本包中的对象').fill('')
        await waitForIdle(page)
        await screenshot(page, `versions-draft-structure-${scheme}`)
        const structure = await take(await download(page, draft.getByRole('button', { name: '生成并下载' })), folder)
        assert.equal(structure.name, `${oceanDatabase}-结构-${day}.velk`)
        assert.equal(structure.bytes.subarray(0, 4).toString('latin1'), 'PK\u0003\u0004')
        await draft.getByText(`已生成 ${structure.name} · 3 项`).waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-draft-exported-${scheme}`)
        // Exported means clean: it closes without a question.
        await page.getByRole('button', { name: '关闭 离线结构包 · 表' }).click()
        await page.waitForFunction(() => document.querySelectorAll('[aria-label="版本工作区标签"] [role="tab"]').length === 1)

        // A data package of an openGauss schema: nothing selected at the start.
        const gauss = 'reporting-kingbase-with-a-rather-long-connection-name-for-the-tree'
        await node(main, gauss).click()
        await main.getByRole('button', { name: `展开 ${gauss}` }).waitFor()
        await main.getByRole('button', { name: `展开 ${gauss}` }).click()
        await node(main, env.VELK_TEST_PG_DATABASE).waitFor()
        await main.getByRole('button', { name: `展开 ${env.VELK_TEST_PG_DATABASE}` }).click()
        // A database draft picks its schema in a named combobox whose menu is a listbox of options.
        await node(main, env.VELK_TEST_PG_DATABASE).click({ button: 'right' })
        await menu.getByRole('menuitem', { name: '生成离线结构包' }).click()
        const databaseDraft = page.locator('[role="tabpanel"]:visible')
        const schemaChoice = databaseDraft.getByRole('combobox', { name: '来源 Schema', exact: true })
        await schemaChoice.click()
        const schemaMenu = page.getByRole('listbox').filter({ has: page.getByRole('option', { name: 'versions_shop', exact: true }) })
        await schemaMenu.waitFor()
        assert.equal(await schemaMenu.getByRole('option', { selected: true }).count(), 1)
        assert.equal(await schemaChoice.getAttribute('aria-expanded'), 'true')
        assert.equal(await schemaChoice.getAttribute('aria-controls'), await schemaMenu.getAttribute('id'))
        assert.equal(await page.getByRole('img', { name: 'loading' }).count(), 0)
        await waitForIdle(page)
        await screenshot(page, `versions-draft-schema-menu-${scheme}`)
        await page.keyboard.press('Escape')
        await schemaMenu.waitFor({ state: 'hidden' })
        await page.getByRole('button', { name: `关闭 离线结构包 · ${env.VELK_TEST_PG_DATABASE}` }).click()
        await page.waitForFunction(() => document.querySelectorAll('[aria-label="版本工作区标签"] [role="tab"]').length === 1)
        await search(main, 'versions_shop')
        await node(main, 'versions_shop').click()
        await main.getByText('当前范围没有可查看的对象。').or(main.getByText('对象清单')).first().waitFor()
        // While the draft reads its objects, the cached rows show but cannot be ticked.
        const slowCatalog = async (route) => {
          await new Promise((resolve) => setTimeout(resolve, 1_500))
          await route.continue()
        }
        await page.route('**/catalog?**', slowCatalog)
        await node(main, 'versions_shop').click({ button: 'right' })
        await menu.getByRole('menuitem', { name: '生成离线数据包' }).click()
        const dataDraft = page.locator('[role="tabpanel"]:visible')
        await dataDraft.locator('section[aria-label="对象范围"][aria-busy="true"]').waitFor()
        await dataDraft.getByLabel('导出 customers 数据').waitFor()
        assert.equal(await dataDraft.getByLabel('导出 customers 数据').getAttribute('aria-disabled'), 'true')
        await screenshot(page, `versions-draft-loading-${scheme}`)
        await loaded(dataDraft)
        await page.unroute('**/catalog?**', slowCatalog)
        await dataDraft.getByText('已选 0 张表').waitFor()
        assert.equal(await dataDraft.getByRole('button', { name: '生成并下载' }).isDisabled(), true)
        assert.match(await dataDraft.locator('.draft__value').innerText(), new RegExp(`^${gauss} / velk_test / versions_shop$`))
        await dataDraft.getByLabel('导出 customers 数据').check()
        await dataDraft.getByLabel('说明').fill('客户表的数据')
        await waitForIdle(page)
        await screenshot(page, `versions-draft-data-${scheme}`)
        const data = await take(await download(page, dataDraft.getByRole('button', { name: '生成并下载' })), folder)
        assert.equal(data.name, `velk_test-数据-${day}.velk`)
        assert.equal(data.bytes.subarray(0, 2).toString('latin1'), 'PK')
        await dataDraft.getByText(`已生成 ${data.name} · 1 项 · 12 行`).waitFor()
        await search(main, '')

        // The packages on the sync page, as the uploaded source.
        await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '同步' }).click()
        const sync = page.getByRole('main', { name: '同步' })
        await sync.locator('input[aria-label="来源版本包文件"]').setInputFiles(structure.path)
        await sync.getByText('3 张表', { exact: true }).waitFor({ timeout: 15_000 })
        assert.match(await sync.locator('.summary').first().innerText(), /orders-ocean[\s\S]*velk_versions/)
        await waitForIdle(page)
        await screenshot(page, `versions-sync-structure-package-${scheme}`)
        await sync.getByRole('button', { name: '数据同步' }).click()
        await sync.locator('input[aria-label="来源版本包文件"]').setInputFiles(data.path)
        await sync.getByText('12 行', { exact: true }).waitFor({ timeout: 15_000 })
        assert.match(await sync.locator('.summary').first().innerText(), /1 张表/)

        // Back on the versions page everything is as it was left.
        await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '版本' }).click()
        await page.getByRole('tablist', { name: '版本工作区标签' }).getByRole('tab', { name: '离线数据包 · versions_shop' }).waitFor()
        await page.getByRole('tab', { name: '对象详情' }).click()

        // The catalog pane: 16 px per arrow key, within its bounds.
        const separator = main.getByRole('separator', { name: '调整数据库对象区宽度' })
        await separator.focus()
        await page.keyboard.press('ArrowRight')
        await page.keyboard.press('ArrowRight')
        assert.equal(await separator.getAttribute('aria-valuenow'), '279')
        for (let n = 0; n < 20; n++) await page.keyboard.press('ArrowLeft')
        assert.equal(await separator.getAttribute('aria-valuenow'), '142')
        for (let n = 0; n < 6; n++) await page.keyboard.press('ArrowRight')
        assert.equal(await separator.getAttribute('aria-valuenow'), '238')

        // A connection whose catalog cannot be read keeps its error next to it, with a retry.
        await saveConnection(page, {
          name: `zz-unreachable-${scheme}`,
          engine: 'OceanBase',
          host: env.VELK_TEST_HOST,
          port: Number(env.VELK_TEST_MARIADB_PLAIN_PORT),
          username: env.VELK_TEST_MARIADB_USER,
          defaultDatabase: oceanDatabase,
          mode: 'MySQL 兼容',
        }, 'not-the-password')
        await page.reload()
        await waitReady(page)
        await node(main, `zz-unreachable-${scheme}`).click()
        await main.getByRole('alert').getByRole('button', { name: '重试' }).waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-node-error-${scheme}`)
        await page.setViewportSize({ width: 760, height: 820 })
        await search(main, 'versions_orders')
        await node(main, 'versions_orders').click()
        await main.getByRole('tab', { name: '数据', exact: true }).click()
        await main.getByText('第 1 页 · 10 行').waitFor()
        await waitForIdle(page)
        await screenshot(page, `versions-narrow-${scheme}`)
        await page.setViewportSize({ width: 1280, height: 820 })
        await page.evaluate(async () => {
          const { connections } = await (await fetch('/api/v1/workspace')).json()
          for (const c of connections.filter((c) => c.name.startsWith('zz-unreachable'))) await fetch(`/api/v1/connections/${c.id}`, { method: 'DELETE' })
        })
        assert.deepEqual(errors, [])
      } catch (error) {
        await screenshot(page, `versions-failure-${scheme}`)
        throw error
      } finally {
        await context.close()
      }
    }
  } finally {
    rmSync(folder, { recursive: true, force: true })
  }
}
