import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { choose, openWorkspace, screenshot, waitForIdle, waitReady } from './support.mjs'

// A data sync live to live on the real test servers (sync-data-*.test.mjs run
// it): PostgreSQL standing for KingbaseES (two schemas of one database) and
// MariaDB standing for OceanBase (two databases). A table per write
// mode, the truncate warning, the run's progress, the record with its data
// columns, the receipt and the comparison of what remains; then a run of many
// tables that a new page load follows and stops while it runs; last, with
// task answers the servers cannot give, kept target-local fields and the
// verification of an uncertain write.

const SOURCE = 'velk_browser_src'
const TARGET = 'velk_browser_dst'
const BULK_TABLES = 30

function required(names) {
  const missing = names.filter((name) => !process.env[name])
  if (missing.length > 0) throw new Error(`the test databases are not running (missing ${missing.join(', ')})`)
}

export function postgres() {
  const env = process.env
  required(['VELK_TEST_HOST', 'VELK_TEST_PG_PLAIN_PORT', 'VELK_TEST_PG_SCRAM_USER', 'VELK_TEST_PG_DATABASE'])
  const login = { host: env.VELK_TEST_HOST, port: Number(env.VELK_TEST_PG_PLAIN_PORT), username: env.VELK_TEST_PG_SCRAM_USER, password: env.VELK_TEST_PG_SCRAM_PASSWORD }
  const database = env.VELK_TEST_PG_DATABASE
  const run = (sql) =>
    execFileSync('psql', ['-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1', '-h', login.host, '-p', String(login.port), '-U', login.username, '-d', database, '-c', sql], {
      env: { ...process.env, PGPASSWORD: login.password, PGCLIENTENCODING: 'UTF8', PGCONNECT_TIMEOUT: '10', PGOPTIONS: '-c client_min_messages=warning' },
      encoding: 'utf8',
    }).trim()
  return {
    name: 'pg-kingbase',
    engine: 'KingbaseES',
    login,
    database,
    scopes: { source: { database, schema: SOURCE }, target: { database, schema: TARGET } },
    targetText: `pg-kingbase / ${database}.${TARGET}`,
    run,
    create: (schema) => [`DROP SCHEMA IF EXISTS ${schema} CASCADE`, `CREATE SCHEMA ${schema}`],
    drop: (schema) => `DROP SCHEMA ${schema} CASCADE`,
    series: (count) => `SELECT n, 'row ' || n FROM generate_series(1, ${count}) AS n`,
    rows: (table) => run(`SELECT string_agg(id || '=' || name, ';' ORDER BY id) FROM ${TARGET}.${table}`),
  }
}

export function mariadb() {
  const env = process.env
  required(['VELK_TEST_HOST', 'VELK_TEST_MARIADB_PLAIN_PORT', 'VELK_TEST_MARIADB_USER', 'VELK_TEST_MARIADB_DATABASE'])
  const login = { host: env.VELK_TEST_HOST, port: Number(env.VELK_TEST_MARIADB_PLAIN_PORT), username: env.VELK_TEST_MARIADB_USER, password: env.VELK_TEST_MARIADB_PASSWORD }
  const run = (sql) =>
    execFileSync('mariadb', ['--default-character-set=utf8mb4', '-N', '-B', '-h', login.host, '-P', String(login.port), '-u', login.username, '-D', env.VELK_TEST_MARIADB_DATABASE, '-e', sql], {
      env: { ...process.env, MYSQL_PWD: login.password },
      encoding: 'utf8',
    }).trim()
  return {
    name: 'maria-ocean',
    engine: 'OceanBase',
    mode: 'MySQL',
    databases: [SOURCE, TARGET],
    login,
    database: env.VELK_TEST_MARIADB_DATABASE,
    scopes: { source: { database: SOURCE }, target: { database: TARGET } },
    targetText: `maria-ocean / ${TARGET}`,
    run,
    create: (schema) => [`DROP DATABASE IF EXISTS ${schema}`, `CREATE DATABASE ${schema}`],
    drop: (schema) => `DROP DATABASE ${schema}`,
    series: (count) => `SELECT seq, CONCAT('row ', seq) FROM seq_1_to_${count}`,
    rows: (table) => run(`SELECT GROUP_CONCAT(CONCAT(id, '=', name) ORDER BY id SEPARATOR ';') FROM ${TARGET}.${table}`),
  }
}

/** The two scopes: a table per write mode, and the bulk tables of the stopped run. */
function prepare(db) {
  const statements = [...db.create(SOURCE), ...db.create(TARGET)]
  for (const table of ['t_upsert', 't_insert', 't_truncate']) {
    for (const schema of [SOURCE, TARGET]) statements.push(`CREATE TABLE ${schema}.${table} (id INTEGER PRIMARY KEY, name VARCHAR(40))`)
    statements.push(`INSERT INTO ${SOURCE}.${table} VALUES (1, 'one'), (2, 'two'), (3, 'three')`)
  }
  statements.push(
    `INSERT INTO ${TARGET}.t_upsert VALUES (1, 'one'), (2, 'old')`,
    `DELETE FROM ${SOURCE}.t_insert WHERE id = 1`,
    `INSERT INTO ${TARGET}.t_insert VALUES (1, 'one')`,
    `INSERT INTO ${TARGET}.t_truncate VALUES (1, 'one'), (2, 'old'), (9, 'gone')`,
  )
  for (let i = 0; i < BULK_TABLES; i++) {
    const name = `bulk_${String(i).padStart(2, '0')}`
    for (const schema of [SOURCE, TARGET]) statements.push(`CREATE TABLE ${schema}.${name} (id INTEGER PRIMARY KEY, name VARCHAR(40))`)
    statements.push(`INSERT INTO ${SOURCE}.${name} ${db.series(3000)}`)
  }
  db.run(statements.join(';\n'))
}

async function saveConnection(page, db) {
  const connection = {
    id: '',
    name: db.name,
    engine: db.engine,
    host: db.login.host,
    port: db.login.port,
    username: db.login.username,
    databases: db.databases ?? [],
    mode: db.mode ?? '',
    version: '',
    defaultDatabase: db.database,
  }
  const answer = await page.evaluate(async (body) => {
    const response = await fetch('/api/v1/connections', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
    return { status: response.status, body: await response.text() }
  }, { connection, password: db.login.password, database: db.database })
  assert.equal(answer.status, 200, answer.body)
}


/**
 * Answers for what the test servers cannot produce: a table with target-local
 * fields, and a write whose outcome is uncertain until it is verified.
 */
function fakeTasks(db) {
  const columns = [
    { name: 'id', type: 'integer', nullable: false, primaryKey: true },
    { name: 'name', type: 'varchar(40)', nullable: true },
    { name: 'owner_oid', type: 'oid', nullable: true },
  ]
  const base = { name: 't_upsert', comment: '', kind: 'table', columns, indexes: [], rows: null }
  const update = { key: '["n:2e0"]', status: 'update', before: { id: 2, name: 'old', owner_oid: 7 }, after: { id: 2, name: 'two', owner_oid: 7 } }
  const table = (preserved) => ({
    name: 't_upsert',
    source: { ...base, includeStructure: false, includeData: true, rowCount: 3 },
    target: base,
    desired: base,
    structure: [],
    data: preserved ? [update] : [update, { key: '["n:3e0"]', status: 'insert', after: { id: 3, name: 'three', owner_oid: 9 } }],
    structureIssues: [],
    dataIssues: [],
    dataSql: ['UPDATE t_upsert SET name = \'two\' WHERE id = 2;'],
    writeMode: 'upsert',
    preservableFields: ['owner_oid'],
    ...(preserved ? { preservedFields: ['owner_oid'], unmatchedSourceRows: 1 } : {}),
  })
  const snapshot = { id: 's', name: 'live', engine: db.engine, connectionName: db.name, database: db.scopes.source.database, schema: db.scopes.source.schema ?? db.scopes.source.database, createdAt: new Date().toISOString(), tables: [] }
  const record = {
    id: 'f'.repeat(32),
    actor: 'local',
    verifiedBy: 'auditor',
    label: 'live',
    kind: 'data',
    source: db.name,
    target: db.targetText,
    createdAt: new Date().toISOString(),
    status: 'success',
    applied: 1,
    skipped: 0,
    rowsInserted: 0,
    rowsUpdated: 1,
    results: [{ table: 't_upsert', writeMode: 'upsert', preservedFields: ['owner_oid'], unmatchedSourceRows: 1, status: 'applied', message: '已读回核验', inserts: 0, updates: 1, structure: false }],
  }
  const task = (kind, status, extra) => ({ id: (kind === 'apply_plan' ? 'f' : 'e').repeat(32), kind, status, phase: '', completed: 0, total: 1, createdAt: '', updatedAt: '', version: 2, ...extra })
  return async (route) => {
    if (route.request().method() !== 'POST') return route.continue()
    const body = JSON.parse(route.request().postData())
    let answer
    if (body.kind === 'compare_data') answer = task('compare_data', 'succeeded', { result: { planId: 'd'.repeat(32), snapshot, tables: [table(Boolean(body.preserveLocalFields))] } })
    else if (body.kind === 'apply_plan') answer = task('apply_plan', 'verification_required', { message: '写入结果未知' })
    else if (body.kind === 'verify_plan') answer = task('verify_plan', 'succeeded', { result: record })
    else return route.continue()
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) })
  }
}

/** Live source and target: one connection, two scopes. */
async function setUp(page, main, db) {
  await main.getByRole('button', { name: '数据同步' }).click()
  await main.getByRole('button', { name: '在线连接' }).click()
  for (const side of ['source', 'target']) {
    await choose(page, `sync-${side}-connection`, db.name)
    const scope = db.scopes[side]
    await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
    await choose(page, `sync-${side}-database`, scope.database)
    if (scope.schema) await choose(page, `sync-${side}-schema`, scope.schema)
    await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
  }
  await main.getByRole('button', { name: '选择比对表' }).click()
  await main.getByRole('heading', { name: '选择比对表' }).waitFor()
}

async function setMode(page, main, table, label) {
  await main.getByLabel(`${table} 写入方式`).click()
  await page.locator('.n-base-select-option:visible', { hasText: label }).click()
}

/** The whole data sync on one server in one colour scheme. */
export async function dataSync({ browser, baseURL }, scheme, db) {
  prepare(db)
  const { context, page, errors } = await openWorkspace(browser, baseURL + '/', { viewport: { width: 1280, height: 860 }, colorScheme: scheme, acceptDownloads: true })
  try {
    await saveConnection(page, db)
    await page.reload()
    await waitReady(page)
    const main = page.getByRole('main', { name: '同步' })
    await setUp(page, main, db)

    // The three tables, each in its own mode.
    await main.getByLabel('搜索表名或注释').fill('t_')
    await main.getByText('3 张表').waitFor()
    await main.getByLabel('比对可见表').click()
    await setMode(page, main, 't_insert', '插入（INSERT）')
    await setMode(page, main, 't_truncate', '清空后插入（TRUNCATE + INSERT）')
    await main.getByText('已选 3 张表用于比对').waitFor()
    await waitForIdle(page)
    await screenshot(page, `sync-data-scope-${scheme}`)
    const compared = page.waitForRequest((r) => r.url().endsWith('/api/v1/tasks') && r.method() === 'POST')
    await main.getByRole('button', { name: '比对所选' }).click()
    const comparison = JSON.parse((await compared).postData())
    assert.equal(comparison.kind, 'compare_data')
    assert.deepEqual(comparison.writeModes, { t_insert: 'insert', t_truncate: 'truncate-insert' })
    await main.getByRole('heading', { name: '核对数据差异' }).waitFor({ timeout: 30_000 })
    await main.getByText('已比对 3 张表').waitFor()
    // A data comparison starts with nothing selected.
    await main.locator('.diff__footer', { hasText: '已选 0 张表' }).waitFor()
    await main.getByRole('cell', { name: 't_upsert', exact: true }).click()
    await main.getByRole('cell', { name: '更新', exact: true }).first().waitFor()
    await waitForIdle(page)
    await screenshot(page, `sync-data-difference-${scheme}`)
    await main.getByLabel('选择可见数据变更').click()
    const footer = main.locator('.diff__footer')
    assert.match(await footer.innerText(), /已选 3 张表 · 2 张非清空表 · 新增 3 行 · 更新 1 行/)
    await main.getByRole('button', { name: '检查并确认' }).click()

    await main.getByRole('heading', { name: '确认数据写入' }).waitFor()
    await main.getByText('「清空后插入」会清除所选目标表的全部原有数据，再写入来源数据。').waitFor()
    assert.equal(await main.locator('[aria-current="step"]').innerText().then((t) => t.includes('确认数据写入')), true)
    await waitForIdle(page)
    await screenshot(page, `sync-data-confirm-${scheme}`)
    await main.getByRole('button', { name: '开始同步' }).click()

    await main.getByRole('heading', { name: '同步完成' }).waitFor({ timeout: 60_000 })
    assert.equal(db.rows('t_upsert'), '1=one;2=two;3=three')
    assert.equal(db.rows('t_insert'), '1=one;2=two;3=three')
    assert.equal(db.rows('t_truncate'), '1=one;2=two;3=three')
    const record = main.locator('.record')
    const recordText = await record.innerText()
    for (const text of ['3 已核验表', '3 清空行', '6 新增行', '1 更新行', '0 已跳过表', '写入方式', '清空行', '新增', '更新']) {
      assert.ok(recordText.includes(text), `the record shows ${text}: ${recordText}`)
    }
    const truncateRow = record.locator('tr', { hasText: 't_truncate' })
    assert.match(await truncateRow.innerText(), /已核验\s+.*清空后插入\s+3\s+3\s+—/s)
    await waitForIdle(page)
    await screenshot(page, `sync-data-result-${scheme}`)
    await page.setViewportSize({ width: 760, height: 860 })
    await waitForIdle(page)
    await screenshot(page, `sync-data-result-narrow-${scheme}`)
    await page.setViewportSize({ width: 1280, height: 860 })

    // The receipt is saved through the browser's download.
    const download = page.waitForEvent('download')
    await main.getByRole('button', { name: '导出回执' }).click()
    const saved = await download
    assert.match(saved.suggestedFilename(), /^Velk-同步回执-[0-9a-f]+\.json$/)
    const receipt = JSON.parse(readFileSync(await saved.path(), 'utf8'))
    assert.equal(receipt.status, 'success')
    assert.equal(receipt.rowsCleared, 3)

    // What remains: the upsert table only, the two writing tables are done.
    const again = page.waitForRequest((r) => r.url().endsWith('/api/v1/tasks') && r.method() === 'POST')
    await main.getByRole('button', { name: '重新比对剩余项' }).click()
    assert.deepEqual(JSON.parse((await again).postData()).tables, ['t_upsert'])
    await main.getByText('已比对 1 张表').waitFor({ timeout: 30_000 })
    await main.getByText('未发现差异。').or(main.getByRole('cell', { name: '一致' })).first().waitFor()
    await waitForIdle(page)
    await screenshot(page, `sync-data-remaining-${scheme}`)

    // Back in the step bar to the table choice: the bulk tables, stopped while they run.
    await main.getByRole('button', { name: /选择比对表/ }).first().click()
    await main.getByRole('heading', { name: '选择比对表' }).waitFor()
    await main.getByLabel('搜索表名或注释').fill('t_')
    await main.getByLabel('比对可见表').click()
    await main.getByText('已选 0 张表用于比对').waitFor()
    await main.getByLabel('搜索表名或注释').fill('bulk_')
    await main.getByText(`${BULK_TABLES} 张表`).waitFor()
    await main.getByLabel('比对可见表').click()
    await main.getByRole('button', { name: '比对所选' }).click()
    await main.getByText(`已比对 ${BULK_TABLES} 张表`).waitFor({ timeout: 60_000 })
    await main.getByLabel('选择可见数据变更').click()
    await main.getByRole('button', { name: '检查并确认' }).click()
    await main.getByRole('button', { name: '开始同步' }).click()
    await main.getByRole('heading', { name: '同步进行中' }).waitFor()
    await main.getByText(`数据同步 · ${db.targetText}`).waitFor()
    const stop = main.getByRole('button', { name: '停止后续任务' })
    await page.waitForFunction(() => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '停止后续任务')
      return button && !button.disabled && document.body.innerText.includes('正在应用')
    })
    await screenshot(page, `sync-data-running-${scheme}`)
    // A new page load finds the run on the server and follows it.
    await page.reload()
    await waitReady(page)
    await main.getByRole('button', { name: '查看运行中的同步' }).click()
    await main.getByRole('heading', { name: '同步进行中' }).waitFor()
    await page.waitForFunction(() => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '停止后续任务')
      return button && !button.disabled && document.body.innerText.includes('正在应用')
    })
    await screenshot(page, `sync-data-following-${scheme}`)
    // The stopping state may last only until the current table is done: watch for it.
    await page.evaluate(() => {
      window.sawStopping = false
      const look = () => {
        const text = document.body.innerText
        if (text.includes('正在停止') && text.includes('当前表处理完毕后停止后续任务。')) window.sawStopping = true
      }
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true })
    })
    await stop.click()
    if (await main.getByRole('button', { name: '正在停止' }).isVisible()) await screenshot(page, `sync-data-stopping-${scheme}`)
    await main.getByRole('heading', { name: /^(部分完成|已取消)$/ }).waitFor({ timeout: 60_000 })
    assert.equal(await page.evaluate(() => window.sawStopping), true, 'the run showed that it was stopping')
    const stopped = await main.locator('.record').innerText()
    assert.match(stopped, /已跳过/)
    assert.match(stopped, /已按请求停止/)
    await waitForIdle(page)
    await screenshot(page, `sync-data-cancelled-${scheme}`)
    assert.equal(await main.getByRole('button', { name: '重新比对剩余项' }).count(), 0, 'a followed run has no comparison to repeat')

    // Target-local fields kept, then a write that needs verifying.
    await main.getByRole('button', { name: '新建同步' }).click()
    const fake = fakeTasks(db)
    await page.route('**/api/v1/tasks', fake)
    await setUp(page, main, db)
    await main.getByLabel('搜索表名或注释').fill('t_upsert')
    await main.getByLabel('比对可见表').click()
    await main.getByRole('button', { name: '比对所选' }).click()
    await main.getByRole('heading', { name: '保留目标本地字段' }).waitFor()
    await main.getByText('按主键匹配，更新已有记录的其他可写字段。跳过未匹配的来源记录。').waitFor()
    await waitForIdle(page)
    await screenshot(page, `sync-data-local-fields-${scheme}`)
    const kept = page.waitForRequest((r) => r.url().endsWith('/api/v1/tasks') && r.method() === 'POST')
    await main.getByRole('button', { name: '保留这些字段，重新比对' }).click()
    assert.deepEqual(JSON.parse((await kept).postData()).preserveLocalFields, { t_upsert: true })
    await main.getByRole('heading', { name: '仅更新已有记录' }).waitFor()
    await main.getByText('跳过 1 条未匹配的来源记录。').waitFor()
    await main.getByRole('button', { name: '恢复原写入方式' }).waitFor()
    await waitForIdle(page)
    await screenshot(page, `sync-data-local-fields-kept-${scheme}`)
    await main.getByLabel('选择可见数据变更').click()
    await main.getByRole('button', { name: '检查并确认' }).click()
    await main.getByText('保留目标字段值：owner_oid', { exact: false }).first().waitFor()
    await main.getByRole('button', { name: '开始同步' }).click()
    await main.getByText('写入状态待核验。请读回目标数据库后再继续。').waitFor()
    assert.equal(await main.getByRole('button', { name: '重新比对剩余项' }).count(), 0)
    await waitForIdle(page)
    await screenshot(page, `sync-data-verification-${scheme}`)
    const verify = page.waitForRequest((r) => r.url().endsWith('/api/v1/tasks') && r.method() === 'POST')
    await main.getByRole('button', { name: '核验目标' }).click()
    assert.equal(JSON.parse((await verify).postData()).originalTaskId, 'f'.repeat(32))
    await main.getByRole('heading', { name: '同步完成' }).waitFor()
    const verified = await main.locator('.record').innerText()
    assert.match(verified, /执行人 local · 核验人 auditor/)
    assert.match(verified, /仅更新已有记录/)
    // Only preserved-field updates: no insert figure and no insert column.
    assert.ok(!verified.includes('新增'), verified)
    await waitForIdle(page)
    await screenshot(page, `sync-data-verified-${scheme}`)
    await page.unroute('**/api/v1/tasks', fake)

    // The history holds both runs.
    await main.getByRole('button', { name: '同步记录' }).click()
    await main.getByRole('heading', { name: '同步记录' }).waitFor()
    assert.ok((await main.getByRole('button', { name: '查看结果' }).count()) >= 2)
    await waitForIdle(page)
    await screenshot(page, `sync-data-history-${scheme}`)
    await main.getByRole('button', { name: '查看结果' }).first().click()
    await main.getByRole('button', { name: '返回同步记录' }).waitFor()
    await screenshot(page, `sync-data-history-record-${scheme}`)
    await main.getByRole('button', { name: '返回同步', exact: true }).click()
    await main.getByRole('button', { name: '新建同步' }).click()
    await main.getByText('尚未打开版本包。').waitFor()
    assert.deepEqual(errors, [])
  } catch (error) {
    await screenshot(page, `sync-data-failure-${scheme}`)
    throw error
  } finally {
    await context.close()
    db.run(`${db.drop(SOURCE)}; ${db.drop(TARGET)}`)
  }
}
