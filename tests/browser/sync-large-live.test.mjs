import assert from 'node:assert/strict'
import { choose, openWorkspace, screenshot, waitForIdle, waitReady } from './support.mjs'
import { answered, liveDatabases, psql, saveConnection } from './sync-live.mjs'

// The real data comparison of 200 tables, one of them with the 100,000 rows
// that one capture may hold: the server's plan reaches the page whole and
// its preview answers clicks at once.
const SOURCE_SCHEMA = 'sync_bulk_src'
const TARGET_SCHEMA = 'sync_bulk_tgt'
const ROWS = 100_000
const RESPONSE_MS = 1_000

export default async function ({ browser, baseURL }) {
  const { kingbase } = liveDatabases()
  // 199 small tables whose rows the target has already, and the big one, empty in the target.
  psql(kingbase, `
    DROP SCHEMA IF EXISTS ${SOURCE_SCHEMA} CASCADE;
    DROP SCHEMA IF EXISTS ${TARGET_SCHEMA} CASCADE;
    CREATE SCHEMA ${SOURCE_SCHEMA};
    CREATE SCHEMA ${TARGET_SCHEMA};
    DO $$ BEGIN
      FOR i IN 1..199 LOOP
        EXECUTE format('CREATE TABLE ${SOURCE_SCHEMA}.t_%1$s (id BIGINT PRIMARY KEY, label VARCHAR(80));'
          ' CREATE TABLE ${TARGET_SCHEMA}.t_%1$s (id BIGINT PRIMARY KEY, label VARCHAR(80));'
          ' INSERT INTO ${TARGET_SCHEMA}.t_%1$s VALUES (1, ''kept'');', lpad(i::text, 3, '0'));
      END LOOP;
    END $$;
    CREATE TABLE ${SOURCE_SCHEMA}.items (id BIGINT PRIMARY KEY, label VARCHAR(80), amount NUMERIC(12,2));
    CREATE TABLE ${TARGET_SCHEMA}.items (id BIGINT PRIMARY KEY, label VARCHAR(80), amount NUMERIC(12,2));
    INSERT INTO ${SOURCE_SCHEMA}.items SELECT g, '商品 ' || g, g + 0.5 FROM generate_series(1, ${ROWS}) g;
  `)
  const { context, page, errors } = await openWorkspace(browser, baseURL + '/', { viewport: { width: 1280, height: 860 } })
  try {
    const connection = await saveConnection(page, 'bulk-kingbase', kingbase, kingbase.database)
    await page.reload()
    await waitReady(page)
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
    await main.getByText('200 张表').waitFor()
    await main.getByLabel('比对可见表').check()
    await main.getByText('已选 200 张表用于比对').waitFor()
    await screenshot(page, 'sync-large-live-scope-light')

    await main.getByRole('button', { name: '比对所选' }).click()
    await main.getByRole('heading', { name: '核对数据差异' }).waitFor({ timeout: 90_000 })
    assert.match(await main.locator('.diff__head').innerText(), /已比对 200 张表/)
    // Only the big table differs; nothing is selected yet.
    assert.equal(await main.locator('.diff__count').innerText(), '已选 0 张表')
    await main.getByRole('heading', { name: 'items', exact: true }).waitFor()
    await waitForIdle(page)
    await screenshot(page, 'sync-large-live-data-light')

    await main.getByRole('button', { name: '全部', exact: true }).click()
    const other = await answered(
      page,
      () => main.getByRole('cell', { name: 't_001', exact: true }).click(),
      () => document.querySelector('.diff__focused')?.textContent === 't_001',
    )
    assert.ok(other < RESPONSE_MS, `focusing another table took ${other} ms`)
    await main.getByText('没有可显示的行差异。').waitFor()
    const back = await answered(
      page,
      () => main.getByRole('cell', { name: 'items', exact: true }).click(),
      () => document.querySelector('.diff__focused')?.textContent === 'items',
    )
    assert.ok(back < RESPONSE_MS, `focusing the big table took ${back} ms`)
    const sql = await answered(
      page,
      () => main.getByRole('tab', { name: 'SQL 预览' }).click(),
      () => document.querySelector('.diff__sql')?.textContent.includes('INSERT INTO'),
    )
    assert.ok(sql < RESPONSE_MS, `the SQL preview took ${sql} ms`)
    const selected = await answered(
      page,
      () => main.getByLabel('选择 items 数据').check(),
      (rows) => document.querySelector('.diff__footer')?.textContent.includes(`新增 ${rows} 行`),
      ROWS,
    )
    assert.ok(selected < RESPONSE_MS, `selecting the big table took ${selected} ms`)
    await main.getByRole('button', { name: '检查并确认' }).click()
    await main.getByRole('heading', { name: '确认数据写入' }).waitFor()
    assert.match(await main.innerText(), new RegExp(`本次应用\\s*已选 1 张表 · 新增 ${ROWS} 行 · 更新 0 行`))
    assert.deepEqual(errors, [])
  } catch (error) {
    await screenshot(page, 'sync-large-live-failure-light')
    throw error
  } finally {
    await context.close()
  }
}
