import assert from 'node:assert/strict'
import { choose, openWorkspace, screenshot, waitForIdle, waitReady } from './support.mjs'
import { answered, liveDatabases, psql, saveConnection } from './sync-live.mjs'

// The preview of a large data plan stays usable: 200 tables, one of them
// with 100,000 rows to insert. The set-up is live (two PostgreSQL schemas);
// the comparison's answer is the plan that the test hands in place of the
// task's, so that its size does not depend on the test server's speed.
const SOURCE_SCHEMA = 'sync_large_src'
const TARGET_SCHEMA = 'sync_large_tgt'
const BIG = 'items'
const BIG_ROWS = 100_000
const RESPONSE_MS = 1_000

const columns = [
  { name: 'id', type: 'bigint', nullable: false, primaryKey: true },
  { name: 'label', type: 'varchar(80)', nullable: true },
  { name: 'amount', type: 'numeric(12,2)', nullable: true },
]

function largePlan(connectionName) {
  const tables = []
  for (let i = 0; i < 200; i++) {
    const name = i === 0 ? BIG : i === 3 ? 'warehouse_stock_movements_with_a_very_long_table_name_for_layout_checks' : `t_${String(i).padStart(3, '0')}`
    const data =
      i === 0
        ? Array.from({ length: BIG_ROWS }, (_, n) => ({ key: `{"id":${n + 1}}`, status: 'insert', after: { id: n + 1, label: `商品 ${n + 1}`, amount: `${n}.50` } }))
        : Array.from({ length: i % 5 }, (_, n) => ({
            key: `{"id":${n + 1}}`,
            status: 'update',
            before: { id: n + 1, label: 'old', amount: '1.00' },
            after: { id: n + 1, label: 'new', amount: '2.00' },
          }))
    const table = { name, comment: i === 1 ? '库存' : '', kind: 'table', columns, indexes: [{ name: `${name}_pkey`, columns: ['id'], unique: true, primary: true }], rows: null }
    tables.push({
      name,
      source: { ...table, includeStructure: true, includeData: true, rowCount: data.length },
      target: table,
      desired: table,
      structure: [],
      data,
      structureIssues: [],
      dataIssues: i % 20 === 9 ? ['目标表缺少主键，无法按主键比对。'] : [],
      // One statement per change, as the server writes them.
      dataSql: data.map((change) => {
        const row = change.after
        return change.status === 'insert'
          ? `INSERT INTO "${TARGET_SCHEMA}"."${name}" ("amount", "id", "label") VALUES ('${row.amount}', ${row.id}, '${row.label}');`
          : `UPDATE "${TARGET_SCHEMA}"."${name}" SET "amount" = '${row.amount}', "label" = '${row.label}' WHERE "id" = ${row.id};`
      }),
      writeMode: 'upsert',
    })
  }
  return {
    planId: 'd'.repeat(32),
    snapshot: { id: 's', name: 'live', engine: 'openGauss', connectionName, database: 'velk_test', schema: SOURCE_SCHEMA, createdAt: new Date().toISOString(), tables: [] },
    tables,
  }
}

export default async function ({ browser, baseURL }) {
  const { kingbase } = liveDatabases()
  psql(kingbase, `
    DROP SCHEMA IF EXISTS ${SOURCE_SCHEMA} CASCADE;
    DROP SCHEMA IF EXISTS ${TARGET_SCHEMA} CASCADE;
    CREATE SCHEMA ${SOURCE_SCHEMA};
    CREATE SCHEMA ${TARGET_SCHEMA};
    CREATE TABLE ${SOURCE_SCHEMA}.${BIG} (id BIGINT PRIMARY KEY, label VARCHAR(80), amount NUMERIC(12,2));
    CREATE TABLE ${TARGET_SCHEMA}.${BIG} (id BIGINT PRIMARY KEY, label VARCHAR(80), amount NUMERIC(12,2));
  `)
  let connection
  const plan = JSON.stringify(largePlan('warehouse-kingbase'))
  for (const scheme of ['light', 'dark']) {
    const { context, page, errors } = await openWorkspace(browser, baseURL + '/', { viewport: { width: 1280, height: 860 }, colorScheme: scheme })
    try {
      if (!connection) {
        connection = await saveConnection(page, 'warehouse-kingbase', kingbase, kingbase.database)
        await page.reload()
        await waitReady(page)
      }
      const main = page.getByRole('main', { name: '同步' })
      await main.getByRole('button', { name: '数据同步' }).click()
      await main.getByRole('button', { name: '在线连接' }).click()
      await choose(page, 'sync-source-connection', connection.name)
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      await choose(page, 'sync-source-schema', SOURCE_SCHEMA)
      await choose(page, 'sync-target-connection', connection.name)
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      await choose(page, 'sync-target-schema', TARGET_SCHEMA)
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      await main.getByRole('button', { name: '选择比对表' }).click()
      await main.getByLabel(`选择 ${BIG}`).check()

      await page.route('**/api/v1/tasks', async (route) => {
        if (route.request().method() !== 'POST') return route.continue()
        const body = JSON.parse(route.request().postData())
        if (body.kind !== 'compare_data') return route.continue()
        await route.fulfill({
          status: 200,
          contentType: 'application/json',
          body: `{"id":"${'e'.repeat(32)}","kind":"compare_data","status":"succeeded","phase":"已完成比对","completed":200,"total":200,"createdAt":"","updatedAt":"","version":3,"result":${plan}}`,
        })
      })
      const opened = await answered(
        page,
        () => main.getByRole('button', { name: '比对所选' }).click(),
        () => [...document.querySelectorAll('h2')].some((h) => h.textContent.trim() === '核对数据差异'),
      )
      assert.ok(opened < 5_000, `the preview of 200 tables and ${BIG_ROWS} rows opens in ${opened} ms`)
      assert.match(await main.locator('.diff__head').innerText(), /已比对 200 张表/)
      assert.match(await main.locator('.diff__footer').innerText(), /已选 0 张表 · 10 张表需处理/)

      // The big table is focused; its rows are drawn only as far as they are seen.
      await main.getByRole('heading', { name: BIG, exact: true }).waitFor()
      const drawn = await main.locator('.diff__change-list .diff__change').count()
      assert.ok(drawn > 0 && drawn < 200, `a virtual list draws what is seen (${drawn} rows)`)
      await waitForIdle(page)
      await screenshot(page, `sync-large-data-${scheme}`)

      // Clicks are answered at once: another table, then the big one again.
      const other = await answered(
        page,
        () => main.getByRole('cell', { name: 't_004', exact: true }).click(),
        () => document.querySelector('.diff__focused')?.textContent === 't_004',
      )
      assert.ok(other < RESPONSE_MS, `focusing another table took ${other} ms`)
      const back = await answered(
        page,
        () => main.getByRole('cell', { name: BIG, exact: true }).click(),
        (name) => document.querySelector('.diff__focused')?.textContent === name,
        BIG,
      )
      assert.ok(back < RESPONSE_MS, `focusing the big table took ${back} ms`)

      // The last row is reached by scrolling the list.
      const scroller = main.locator('.diff__changes .v-vl')
      const scrolled = await answered(
        page,
        () => scroller.evaluate((element) => (element.scrollTop = element.scrollHeight)),
        (key) => [...document.querySelectorAll('.diff__change-list [role="cell"]')].some((cell) => cell.textContent === key),
        `{"id":${BIG_ROWS}}`,
      )
      assert.ok(scrolled < RESPONSE_MS, `scrolling to the last row took ${scrolled} ms`)

      // Its SQL preview: 100,000 statements are drawn as far as they are seen.
      const sqlShown = await answered(
        page,
        () => main.getByRole('tab', { name: 'SQL 预览' }).click(),
        () => document.querySelector('.diff__sql')?.textContent.includes('INSERT INTO'),
      )
      assert.ok(sqlShown < RESPONSE_MS, `the SQL preview of ${BIG_ROWS} statements took ${sqlShown} ms`)
      await waitForIdle(page)
      await screenshot(page, `sync-large-sql-${scheme}`)
      await main.getByRole('tab', { name: '数据差异' }).click()

      // Selecting the big table: the footer sums its rows at once.
      const selected = await answered(
        page,
        () => main.getByLabel(`选择 ${BIG} 数据`).check(),
        (rows) => document.querySelector('.diff__footer')?.textContent.includes(`新增 ${rows} 行`),
        BIG_ROWS,
      )
      assert.ok(selected < RESPONSE_MS, `selecting the big table took ${selected} ms`)
      await main.getByLabel('搜索表名或注释').fill('warehouse')
      await main.getByRole('cell', { name: /^warehouse_stock/ }).click()
      await waitForIdle(page)
      await screenshot(page, `sync-large-long-name-${scheme}`)
      await main.getByLabel('搜索表名或注释').fill('')

      await main.getByRole('button', { name: '检查并确认' }).click()
      await main.getByRole('heading', { name: '确认数据写入' }).waitFor()
      assert.match(await main.innerText(), new RegExp(`本次应用\\s*已选 1 张表 · 新增 ${BIG_ROWS} 行 · 更新 0 行`))
      await waitForIdle(page)
      await screenshot(page, `sync-large-confirm-${scheme}`)
      await page.unroute('**/api/v1/tasks')
      assert.deepEqual(errors, [])
    } catch (error) {
      await screenshot(page, `sync-large-failure-${scheme}`)
      throw error
    } finally {
      await context.close()
    }
  }
}
