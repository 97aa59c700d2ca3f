import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { choose, openWorkspace, screenshot, waitForIdle, waitReady } from './support.mjs'
import { enabled, liveDatabases, mariadb, psql, saveConnection } from './sync-live.mjs'

// A structure sync live to live through the real comparison and apply
// workflows: a MariaDB database (as OceanBase) into a PostgreSQL schema (as
// KingbaseES) through the built-in rule set. The target has one of the three
// tables, with a field too short, two missing (one of them NOT NULL, which
// an existing table cannot take without a hand) and one of its own.
// MariaDB spells "no default" of a nullable text or time column as the text
// NULL, which OceanBase does not: the source keeps such columns NOT NULL.
const SOURCE_DB = 'velk_sync_src'
const TARGET_SCHEMA = 'sync_target'
const LONG_TABLE = 'customer_order_line_items_with_a_long_name_for_layout_check'

function setUpSource(ocean) {
  mariadb(ocean, `
    DROP DATABASE IF EXISTS ${SOURCE_DB};
    CREATE DATABASE ${SOURCE_DB} CHARACTER SET utf8mb4;
    USE ${SOURCE_DB};
    CREATE TABLE customers (
      id BIGINT NOT NULL PRIMARY KEY,
      name VARCHAR(40) NOT NULL,
      score INT NULL,
      note VARCHAR(200) NOT NULL COMMENT '备注'
    ) COMMENT '客户';
    CREATE TABLE orders (
      id BIGINT NOT NULL PRIMARY KEY,
      customer_id BIGINT NOT NULL,
      amount DECIMAL(12,2) NOT NULL DEFAULT 0,
      created_at DATETIME NOT NULL,
      KEY orders_customer (customer_id)
    );
    CREATE TABLE ${LONG_TABLE} (id INT NOT NULL PRIMARY KEY, quantity INT NOT NULL);
  `)
}

function setUpTarget(kingbase) {
  psql(kingbase, `
    DROP SCHEMA IF EXISTS ${TARGET_SCHEMA} CASCADE;
    CREATE SCHEMA ${TARGET_SCHEMA};
    CREATE TABLE ${TARGET_SCHEMA}.customers (id BIGINT NOT NULL PRIMARY KEY, name VARCHAR(20) NOT NULL, legacy_note TEXT);
  `)
}

/** column name → "type|nullable" of a target table, from the catalog. */
function targetColumns(kingbase, table) {
  const rows = psql(kingbase, `
    SELECT column_name || '|' || data_type || coalesce('(' || character_maximum_length || ')', '') || '|' || is_nullable
    FROM information_schema.columns WHERE table_schema = '${TARGET_SCHEMA}' AND table_name = '${table}'
    ORDER BY ordinal_position`)
  return rows.trim().split('\n').filter(Boolean)
}


export default async function ({ browser, baseURL }) {
  const servers = liveDatabases()
  setUpSource(servers.ocean)
  let connections
  for (const scheme of ['light', 'dark']) {
    setUpTarget(servers.kingbase)
    const { context, page, errors } = await openWorkspace(browser, baseURL + '/', { viewport: { width: 1280, height: 860 }, colorScheme: scheme, acceptDownloads: true, clipboard: true })
    try {
      if (!connections) {
        connections = {
          ocean: await saveConnection(page, 'orders-ocean', servers.ocean, SOURCE_DB),
          kingbase: await saveConnection(page, 'reporting-kingbase-with-a-rather-long-connection-name', servers.kingbase, servers.kingbase.database),
        }
        await page.reload()
        await waitReady(page)
      }
      const main = page.getByRole('main', { name: '同步' })
      await main.getByRole('button', { name: '在线连接' }).click()
      await choose(page, 'sync-source-connection', connections.ocean.name)
      await main.getByText(/对象\s*3 项/).waitFor()
      await choose(page, 'sync-target-connection', connections.kingbase.name)
      await main.getByText('服务器').waitFor()
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      await choose(page, 'sync-target-schema', TARGET_SCHEMA)
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      await main.locator('#sync-rule-set').waitFor()
      await waitForIdle(page)
      await screenshot(page, `sync-live-setup-${scheme}`)

      // The real comparison.
      await (await enabled(main, '比对结构')).click()
      await main.getByRole('heading', { name: '结构比对' }).waitFor({ timeout: 30_000 })
      const footer = main.locator('.diff__footer')
      // Every table with actions starts selected with its default actions.
      assert.match(await footer.innerText(), /已选 3 张表 · 结构 \d+ 项/)
      assert.equal(await main.getByLabel('选择 orders 结构').isChecked(), true)
      assert.equal(await main.getByLabel(`选择 ${LONG_TABLE} 结构`).isChecked(), true)
      await waitForIdle(page)
      await screenshot(page, `sync-live-diff-${scheme}`)

      // customers: the short field is widened and the nullable one added by
      // default; the NOT NULL one is left to the user; the target's own field
      // is dropped only once it is ticked.
      await main.getByRole('cell', { name: 'customers', exact: true }).click()
      await main.getByLabel('同步 legacy_note').waitFor()
      assert.equal(await main.getByLabel('同步 name').isChecked(), true)
      assert.equal(await main.getByLabel('同步 score').isChecked(), true)
      assert.ok(await main.getByLabel('同步 note').evaluate((box) => box.classList.contains('n-checkbox--disabled')))
      assert.equal(await main.getByLabel('同步 legacy_note').isChecked(), false)
      const inspector = main.locator('.diff__inspector')
      assert.match(await inspector.innerText(), /仅目标库有 · 保留/)
      assert.match(await inspector.innerText(), /新增字段 · 跳过/)
      await main.getByRole('tab', { name: 'SQL 预览' }).click()
      assert.doesNotMatch(await main.locator('.diff__code').innerText(), /legacy_note/)

      // Unticking every chosen field deselects the table; one tick selects it again.
      await main.getByRole('tab', { name: '结构差异' }).click()
      await main.getByLabel('同步 name').click()
      assert.equal(await main.getByLabel('选择 customers 结构').isChecked(), true)
      await main.getByLabel('同步 score').click()
      assert.equal(await main.getByLabel('选择 customers 结构').isChecked(), false)
      assert.match(await footer.innerText(), /已选 2 张表/)
      await main.getByLabel('同步 legacy_note').click()
      assert.equal(await main.getByLabel('选择 customers 结构').isChecked(), true)
      await main.getByLabel('同步 name').click()
      await main.getByLabel('同步 score').click()
      assert.match(await inspector.innerText(), /删除/)
      await waitForIdle(page)
      await screenshot(page, `sync-live-fields-${scheme}`)

      // The new table's index and key.
      await main.getByRole('cell', { name: 'orders', exact: true }).click()
      await main.getByRole('tab', { name: '索引' }).click()
      await main.getByRole('cell', { name: 'orders_customer' }).waitFor()
      assert.match(await inspector.innerText(), /orders_customer\s+普通索引 · customer_id\s+—\s+普通索引 · customer_id\s+新增/)
      await waitForIdle(page)
      await screenshot(page, `sync-live-indexes-${scheme}`)
      await main.getByRole('tab', { name: '约束' }).click()
      assert.match(await inspector.innerText(), /主键\s+id\s+—\s+id\s+新增/)
      await waitForIdle(page)
      await screenshot(page, `sync-live-constraints-${scheme}`)
      await main.getByRole('cell', { name: 'customers', exact: true }).click()

      // The SQL of the chosen actions: copied and downloaded as the page shows it.
      await main.getByRole('tab', { name: 'SQL 预览' }).click()
      const sql = (await main.locator('.diff__statement').allInnerTexts()).join('\n\n')
      assert.match(sql, /DROP COLUMN "legacy_note"/)
      assert.match(sql, /ADD COLUMN "score"/)
      assert.match(sql, /ALTER COLUMN "name" TYPE VARCHAR\(40\)/)
      await main.getByRole('button', { name: '复制 SQL' }).click()
      await main.getByText('已复制').waitFor()
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), sql)
      await waitForIdle(page)
      await screenshot(page, `sync-live-sql-${scheme}`)
      const download = page.waitForEvent('download')
      await main.getByRole('button', { name: '下载 SQL' }).click()
      const file = await download
      assert.equal(file.suggestedFilename(), 'customers-preview.sql')
      assert.equal(readFileSync(await file.path(), 'utf8'), sql)

      // The long name: its table is created whole.
      await main.getByRole('cell', { name: LONG_TABLE, exact: true }).click()
      await main.getByText('目标缺表').first().waitFor()
      await waitForIdle(page)
      await screenshot(page, `sync-live-new-table-${scheme}`)

      await main.getByRole('button', { name: '检查并确认' }).click()
      await main.getByRole('heading', { name: '确认结构变更' }).waitFor()
      assert.match(await main.innerText(), /本次应用 3 张表 · \d+ 项结构变更/)
      await main.getByText('执行后，所选删除字段及该列中的数据会一起移除。').waitFor()
      // The field that needs a hand is named among what this run leaves out.
      assert.match(await main.locator('[aria-labelledby="confirm-skipped"]').innerText(), /customers[\s\S]*字段 note 的定义需要手工调整/)
      await waitForIdle(page)
      await screenshot(page, `sync-live-confirm-${scheme}`)

      const applied = page.waitForRequest((r) => r.url().endsWith('/api/v1/tasks') && r.method() === 'POST')
      await main.getByRole('button', { name: '开始同步' }).click()
      const request = JSON.parse((await applied).postData())
      assert.equal(request.kind, 'apply_plan')
      assert.deepEqual(Object.keys(request.structureColumns), ['customers'], 'only the existing table carries its fields')
      assert.deepEqual([...request.structureColumns.customers].sort(), ['legacy_note', 'name', 'score'])
      await main.getByRole('heading', { name: '同步完成' }).waitFor({ timeout: 30_000 })
      const result = await main.innerText()
      assert.match(result, /3 已核验表/)
      await waitForIdle(page)
      await screenshot(page, `sync-live-result-${scheme}`)

      // The receipt is the record, under its own name.
      const receipt = page.waitForEvent('download')
      await main.getByRole('button', { name: '导出回执' }).click()
      const saved = await receipt
      assert.match(saved.suggestedFilename(), /^Velk-同步回执-[0-9a-f]{32}\.json$/)
      const record = JSON.parse(readFileSync(await saved.path(), 'utf8'))
      assert.equal(saved.suggestedFilename(), `Velk-同步回执-${record.id}.json`)
      assert.equal(record.kind, 'structure')
      assert.equal(record.status, 'success')
      assert.deepEqual(record.results.map((entry) => [entry.table, entry.status]).sort(), [
        ['customer_order_line_items_with_a_long_name_for_layout_check', 'applied'],
        ['customers', 'applied'],
        ['orders', 'applied'],
      ])

      // The target really has the new structure.
      assert.deepEqual(targetColumns(servers.kingbase, 'customers'), [
        'id|bigint|NO',
        'name|character varying(40)|NO',
        'score|integer|YES',
      ])
      const orders = targetColumns(servers.kingbase, 'orders')
      assert.deepEqual(orders.map((row) => row.split('|')[0]), ['id', 'customer_id', 'amount', 'created_at'])
      const indexes = psql(servers.kingbase, `SELECT indexname FROM pg_indexes WHERE schemaname = '${TARGET_SCHEMA}' AND tablename = 'orders' ORDER BY 1`)
      assert.deepEqual(indexes.trim().split('\n'), ['orders_customer', 'orders_pkey'])
      assert.deepEqual(targetColumns(servers.kingbase, LONG_TABLE).map((row) => row.split('|')[0]), ['id', 'quantity'])
      assert.deepEqual(errors, [])
    } catch (error) {
      await screenshot(page, `sync-live-failure-${scheme}`)
      throw error
    } finally {
      await context.close()
    }
  }
}
