import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { screenshot, waitForIdle, waitReady, waitUntil } from './support.mjs'

// Shared by rules.test.mjs and rules-dark.test.mjs: one walk per colour
// scheme, each file with a server of its own.

// The rules page against the real executable: listing by direction, the
// detail, editor, import and learning tabs, export and re-import, deletion, a
// save that another browser made stale, the coverage dialog, the examples
// dialog with a trial, and learning from two structure packages that the
// server exports from the test databases (MariaDB stands in for OceanBase,
// PostgreSQL for KingbaseES).

const learnDatabase = 'velk_rules_learn'
const learnSchema = 'rules_learn'

function databases() {
  const env = process.env
  const needed = ['VELK_TEST_HOST', 'VELK_TEST_MARIADB_PLAIN_PORT', 'VELK_TEST_PG_PORT', 'VELK_TEST_PG_SCRAM_USER']
  const missing = needed.filter((name) => !env[name])
  if (missing.length > 0) throw new Error(`the test databases are not running (missing ${missing.join(', ')})`)
  return {
    ocean: {
      name: 'learn-ocean',
      engine: 'OceanBase',
      host: env.VELK_TEST_HOST,
      port: Number(env.VELK_TEST_MARIADB_PLAIN_PORT),
      username: env.VELK_TEST_MARIADB_USER,
      password: env.VELK_TEST_MARIADB_PASSWORD,
      database: learnDatabase,
      mode: 'MySQL 兼容',
    },
    kingbase: {
      name: 'learn-kingbase',
      engine: 'KingbaseES',
      host: env.VELK_TEST_HOST,
      port: Number(env.VELK_TEST_PG_PORT),
      username: env.VELK_TEST_PG_SCRAM_USER,
      password: env.VELK_TEST_PG_SCRAM_PASSWORD,
      database: env.VELK_TEST_PG_DATABASE,
      mode: '',
    },
  }
}

// The same table on both sides, converted by hand: some columns the way the
// built-in rules would, some not.
function createSamples(targets) {
  const maria = (sql) =>
    execFileSync('mariadb', ['--no-defaults', '--default-character-set=utf8mb4', '-h', targets.ocean.host, '-P', String(targets.ocean.port), '-u', targets.ocean.username, `-p${targets.ocean.password}`, '-e', sql])
  const pg = (sql) =>
    execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', targets.kingbase.host, '-p', String(targets.kingbase.port), '-U', targets.kingbase.username, '-d', targets.kingbase.database, '-c', sql], {
      env: { ...process.env, PGPASSWORD: targets.kingbase.password, PGCLIENTENCODING: 'UTF8' },
    })
  maria(
    `DROP DATABASE IF EXISTS ${learnDatabase}; CREATE DATABASE ${learnDatabase}; CREATE TABLE ${learnDatabase}.orders (` +
      'id int(11) NOT NULL PRIMARY KEY, code varchar(20), remark varchar(200), title varchar(64), qty int(11), amount decimal(12,2))',
  )
  pg(
    `DROP SCHEMA IF EXISTS ${learnSchema} CASCADE; CREATE SCHEMA ${learnSchema}; CREATE TABLE ${learnSchema}.orders (` +
      'id integer NOT NULL PRIMARY KEY, code text, remark text, title varchar(64), qty bigint, amount numeric(12,2))',
  )
  return () => {
    maria(`DROP DATABASE IF EXISTS ${learnDatabase}`)
    pg(`DROP SCHEMA IF EXISTS ${learnSchema} CASCADE`)
  }
}

async function api(page, method, path, body) {
  return page.evaluate(
    async ({ method, path, body }) => {
      const response = await fetch('/api/v1/' + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      })
      const text = await response.text()
      return { status: response.status, body: text === '' ? null : JSON.parse(text) }
    },
    { method, path, body },
  )
}

async function saveConnection(page, target) {
  const { password, database, ...rest } = target
  const connection = { id: '', databases: [], version: '', defaultDatabase: database, ...rest }
  const answer = await api(page, 'POST', 'connections', { connection, password, database })
  assert.equal(answer.status, 200, JSON.stringify(answer.body))
  return answer.body
}

/** Has the server export a structure package of one schema and downloads it. */
async function exportPackage(page, connection, database, schema, name) {
  const requestId = randomBytes(16).toString('hex')
  const submitted = await api(page, 'POST', 'tasks', {
    requestId,
    kind: 'export_package',
    syncKind: 'structure',
    name,
    source: { connectionId: connection.id, database, schema },
    tables: ['orders'],
  })
  assert.equal(submitted.status, 202, JSON.stringify(submitted.body))
  const task = await waitUntil(
    async () => {
      const { body } = await api(page, 'GET', `tasks/${submitted.body.id}`)
      return ['succeeded', 'failed', 'cancelled'].includes(body.status) && body
    },
    { timeout: 20_000, what: 'the end of the export task' },
  )
  assert.equal(task.status, 'succeeded', JSON.stringify(task))
  const bytes = await page.evaluate(async (id) => {
    const response = await fetch(`/api/v1/artifacts/${id}`)
    return Array.from(new Uint8Array(await response.arrayBuffer()))
  }, task.result.artifactId)
  return { name: task.result.name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) }
}

/** The whole walk in one colour scheme, on a server of its own. */
export async function rulesPageTest({ browser, baseURL }, scheme) {
  const targets = databases()
  const dropSamples = createSamples(targets)
  try {
    await run(browser, baseURL, targets, scheme)
  } finally {
    dropSamples()
  }
}

async function run(browser, baseURL, targets, scheme) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, colorScheme: scheme, acceptDownloads: true })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (error) => errors.push(error.message))
  // Dialogs fade in and out: a screenshot waits until they stand still.
  const shot = async (name) => {
    await waitForIdle(page)
    await screenshot(page, `rules-${name}-${scheme}`)
  }
  const suffix = scheme === 'light' ? '' : ' 深色'
  try {
    await page.goto(baseURL + '/#/rules')
    await waitReady(page)
    const main = page.getByRole('main', { name: '规则' })
    const tree = main.getByRole('complementary')
    const feedback = main.locator('.rules__feedback')
    const tab = (label) => main.getByRole('tab', { name: label, exact: true })
    const panel = main.getByRole('tabpanel')

    // The library of the first direction and the tree of six directions.
    await main.getByRole('heading', { name: 'OceanBase → KingbaseES', level: 2 }).waitFor()
    assert.equal(await tree.getByText('6', { exact: true }).first().isVisible(), true)
    assert.equal(await tree.getByRole('button', { name: /^(展开|折叠) / }).count(), 6)
    assert.equal(await tab('规则库').getAttribute('aria-selected'), 'true')
    await main.getByText(/^1 个规则集 · \d+ 个自定义$/).waitFor()
    await shot('library')

    const workspace = (await api(page, 'GET', 'workspace')).body
    const builtIn = workspace.ruleSets.find((s) => s.builtIn && s.sourceEngine === 'OceanBase' && s.targetEngine === 'openGauss')
    assert.ok(builtIn, 'a built-in OceanBase → openGauss set')

    // A direction from the tree: the library follows, then the built-in detail.
    await tree.getByRole('button', { name: /^OceanBase → openGauss/ }).click()
    await main.getByRole('heading', { name: 'OceanBase → openGauss', level: 2 }).waitFor()
    await panel.getByRole('button', { name: builtIn.name, exact: true }).click()
    await tab(builtIn.name).waitFor()
    assert.equal(await tab(builtIn.name).getAttribute('aria-selected'), 'true')
    await panel.getByText('内置规则只读').first().waitFor()
    assert.equal(await panel.getByRole('button', { name: '编辑', exact: true }).count(), 0)
    assert.equal(await panel.getByRole('button', { name: '删除规则集' }).count(), 0)
    await shot('detail-built-in')
    // Every control has one Chinese name: help buttons name their column once, no arrow is an image called "loading".
    await panel.getByRole('button', { name: '参数策略说明', exact: true }).first().waitFor()
    assert.equal(await page.getByRole('button', { name: /说明说明/ }).count(), 0)
    assert.equal(await page.getByRole('img', { name: 'loading' }).count(), 0)
    await panel.getByLabel('搜索类型或适用条件').fill('no-such-type-xyz')
    await panel.getByText('没有符合搜索条件的映射。').waitFor()
    await panel.getByLabel('搜索类型或适用条件').fill('')

    // Examples and a one-type trial.
    await panel.getByRole('button', { name: '转换示例' }).click()
    const examples = page.getByRole('dialog', { name: '转换示例' })
    await examples.waitFor()
    await page.waitForFunction(() => !document.body.innerText.includes('正在读取转换示例…'))
    await shot('examples')
    const tryButton = examples.getByRole('button', { name: '试一下' }).first()
    if ((await tryButton.count()) > 0) {
      await tryButton.click()
      await examples.getByLabel('源类型声明').fill('decimal(40,10)')
      await examples.getByRole('button', { name: '重新计算' }).click()
      const trial = examples.getByRole('status').filter({ hasText: '→' })
      await trial.waitFor()
      assert.match(await trial.innerText(), /^decimal\(40,10\) →/i)
      await shot('trial')
      // A search that moves the rows keeps the trial under its example.
      const tried = await examples.locator('tr:has(+ tr.rce__trial) th').innerText()
      const search = examples.getByRole('textbox', { name: '搜索类型、命中条件或目标声明', exact: true })
      await search.fill(tried)
      await examples.getByRole('textbox', { name: '源类型声明', exact: true }).waitFor()
      assert.equal(await examples.locator('tr:has(+ tr.rce__trial) th').innerText(), tried)
      assert.equal(await examples.getByRole('textbox', { name: '源类型声明', exact: true }).inputValue(), 'decimal(40,10)')
      await shot('trial-searched')
      await search.fill('')
    } else {
      assert.fail('the built-in set shows no conversion examples to try')
    }
    await examples.getByRole('button', { name: '关闭转换示例' }).click()
    await examples.waitFor({ state: 'hidden' })

    // Coverage: adopt a recommendation into a copy of the built-in set. The
    // compiled-in coverage evidence is all "pending", so the real report may
    // carry no recommendation; then that one answer is stubbed with one.
    const report = (await api(page, 'GET', `rules/${encodeURIComponent(builtIn.id)}/coverage`)).body
    const taken = new Set([...(builtIn.mappings ?? []), ...(builtIn.commonTypePolicies ?? [])].map((m) => m.sourceType.toUpperCase()))
    let recommended = (report.recommendations ?? []).find((r) => !taken.has(r.sourceType.toUpperCase()) && !r.table && !r.column && !/[()]/.test(r.sourceType))
    if (!recommended) {
      const sourceType = ['YEAR', 'TINYTEXT', 'MEDIUMTEXT', 'SET', 'VELK_SAMPLE'].find((t) => !taken.has(t))
      recommended = { id: 'recommended-1', sourceType, condition: '', targetType: 'SMALLINT', parameters: 'inherit', note: '测试替身推荐' }
      const stubbed = { ...report, recommendations: [...(report.recommendations ?? []), recommended] }
      await page.route(`**/api/v1/rules/${encodeURIComponent(builtIn.id)}/coverage`, (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(stubbed) }),
      )
    }
    await panel.getByRole('button', { name: '全部字段类型' }).click()
    const coverage = page.getByRole('dialog', { name: '全部字段类型' })
    await coverage.waitFor()
    await coverage.getByText('新增配置会放入自定义副本，保存后生效。').waitFor()
    await page.waitForFunction(() => !document.body.innerText.includes('正在读取字段类型…'))
    await shot('coverage')
    await coverage.getByRole('button', { name: '全部类型' }).click()
    await coverage.getByRole('textbox', { name: '搜索源字段类型', exact: true }).fill(recommended.sourceType)
    await coverage.getByRole('button', { name: '采用推荐' }).first().click()
    await coverage.getByText('待保存').first().waitFor()
    assert.equal(await coverage.isVisible(), true, 'adopting keeps the dialog open')
    await shot('coverage-adopted')
    await coverage.getByRole('button', { name: '关闭全部字段类型' }).click()
    await coverage.waitFor({ state: 'hidden' })
    const copyTab = tab(`复制 ${builtIn.name}`)
    assert.equal(await copyTab.getAttribute('aria-selected'), 'true')
    const copyName = `${builtIn.name}副本`
    assert.equal(await panel.getByLabel('规则集名称').inputValue(), copyName)
    const rows = builtIn.mappings?.length ?? 0
    assert.equal(await panel.getByLabel(`映射 ${rows + 1} 源类型`).inputValue(), recommended.sourceType)
    await shot('editor-copy')

    // Closing a changed editor asks; "继续编辑" keeps it.
    await main.getByRole('button', { name: `关闭 复制 ${builtIn.name}` }).click()
    const ask = page.getByRole('dialog').filter({ hasText: '放弃未保存的修改？' })
    await ask.waitFor()
    await shot('discard-question')
    await ask.getByRole('button', { name: '继续编辑' }).click()
    await ask.waitFor({ state: 'hidden' })
    assert.equal(await copyTab.count(), 1)
    await panel.getByLabel('规则集名称').fill(`${copyName}${suffix}`)
    await panel.getByRole('button', { name: '保存规则集' }).click()
    await feedback.getByText(`已保存「${copyName}${suffix}」。`).waitFor()
    const mine = `${copyName}${suffix}`
    await tab(mine).waitFor()
    assert.equal(await tab(mine).getAttribute('aria-selected'), 'true')
    assert.equal(await copyTab.count(), 0)

    // Editing: a second "编辑" activates the open editor; a conflict points at its rows.
    await panel.getByRole('button', { name: '编辑', exact: true }).click()
    await tab(`编辑 ${mine}`).waitFor()
    await tab(mine).click()
    await panel.getByRole('button', { name: '编辑', exact: true }).click()
    assert.equal(await main.getByRole('tab', { name: `编辑 ${mine}` }).count(), 1)
    assert.equal(await tab(`编辑 ${mine}`).getAttribute('aria-selected'), 'true')
    const count = rows + 1
    await panel.getByRole('button', { name: '添加映射' }).click()
    await panel.getByLabel(`映射 ${count + 1} 源类型`).fill(recommended.sourceType)
    await panel.getByLabel(`映射 ${count + 1} 目标类型`).fill('INTEGER')
    await panel.getByRole('button', { name: '保存规则集' }).click()
    await panel.getByText(`第 ${count} 条和第 ${count + 1} 条映射冲突，请调整源类型、适用条件或目标类型。`).waitFor()
    await panel.getByRole('button', { name: `定位第 ${count + 1} 条映射` }).click()
    await shot('editor-conflict')
    await panel.getByRole('button', { name: `删除第 ${count + 1} 条映射` }).click()

    // Configuring a type by hand closes the coverage dialog and focuses the new row's target type.
    await panel.getByRole('button', { name: '全部字段类型' }).click()
    await coverage.getByRole('button', { name: '全部类型' }).click()
    await coverage.getByRole('button', { name: '手动配置' }).first().click()
    await coverage.waitFor({ state: 'hidden' })
    await page.waitForFunction((label) => document.activeElement?.getAttribute('aria-label') === label, `映射 ${count + 1} 目标类型`)
    await page.keyboard.type('TEXT')
    await shot('editor-configured')
    await panel.getByLabel('说明', { exact: true }).fill('项目专用')
    await panel.getByRole('button', { name: '保存规则集' }).click()
    await feedback.getByText(`已保存「${mine}」。`).waitFor()
    await panel.getByText('项目专用').waitFor()

    // "定位规则" in the examples shows the mapping even under a filter that hides it.
    await panel.getByLabel('搜索类型或适用条件').fill('zzz-no-match')
    await panel.getByText('没有符合搜索条件的映射。').waitFor()
    await panel.getByRole('button', { name: '转换示例' }).click()
    await examples.getByRole('button', { name: '定位规则' }).first().click()
    await examples.waitFor({ state: 'hidden' })
    const located = panel.locator('tr.rules__row--located')
    await located.waitFor()
    await page.waitForFunction(() => document.activeElement?.classList.contains('rules__row--located'))
    await shot('located')
    await panel.getByLabel('搜索类型或适用条件').fill('zzz-no-match!')
    await located.waitFor({ state: 'detached' })
    await panel.getByLabel('搜索类型或适用条件').fill('')

    // Export, then import the file back under the free name "（2）".
    const downloaded = page.waitForEvent('download')
    await panel.getByRole('button', { name: '导出 JSON' }).click()
    const download = await downloaded
    await feedback.getByText(`已导出「${mine}」。`).waitFor()
    const file = JSON.parse(readFileSync(await download.path(), 'utf8'))
    assert.equal(file.format, 'velk.rule-set')
    assert.equal(file.ruleSet.name, mine)
    await main.getByRole('button', { name: '导入 JSON' }).click()
    await panel.getByText('尚未选择规则文件').waitFor()
    await shot('import-empty')
    await panel.locator('input[aria-label="导入规则集文件"]').setInputFiles({ name: download.suggestedFilename(), mimeType: 'application/json', buffer: readFileSync(await download.path()) })
    const imported = `${mine}（2）`
    await page.waitForFunction((name) => document.querySelector('[aria-label="规则集名称"]')?.value === name, imported)
    await panel.getByText(`文件中的规则集名称为「${mine}」。`).waitFor()
    await shot('import-draft')
    await panel.getByRole('button', { name: '导入规则集' }).click()
    await feedback.getByText(`已导入「${imported}」。`).waitFor()
    await tab(imported).waitFor()

    // A broken file in an import tab that holds a draft keeps the draft.
    await main.getByRole('button', { name: '导入 JSON' }).click()
    await panel.locator('input[aria-label="导入规则集文件"]').setInputFiles({ name: 'rules.json', mimeType: 'application/json', buffer: readFileSync(await download.path()) })
    await panel.getByRole('button', { name: '更换 JSON 文件' }).waitFor()
    await panel.locator('input[aria-label="导入规则集文件"]').setInputFiles({ name: 'broken.json', mimeType: 'application/json', buffer: Buffer.from('{"format":"velk.rule-set","formatVersion":2}') })
    await panel.getByText('无法用「broken.json」替换当前规则文件。不支持此规则文件格式。').waitFor()
    await shot('import-error')
    await main.getByRole('button', { name: '关闭 导入 JSON' }).click()
    await ask.getByRole('button', { name: '放弃修改' }).click()
    await ask.waitFor({ state: 'hidden' })

    // A save made stale by another browser: the other one deletes the set,
    // this one's save answers RULE_STALE, the workspace reloads and the
    // vanished set's detail tab closes.
    await tab(imported).click()
    await panel.getByRole('button', { name: '编辑', exact: true }).click()
    const other = await browser.newContext({ viewport: { width: 1280, height: 820 }, colorScheme: scheme })
    try {
      const second = await other.newPage()
      await second.goto(baseURL + '/#/rules')
      await waitReady(second)
      const secondMain = second.getByRole('main', { name: '规则' })
      await secondMain.getByRole('complementary').getByRole('button', { name: /^OceanBase → openGauss/ }).click()
      await secondMain.getByRole('tabpanel').getByRole('button', { name: imported, exact: true }).click()
      await secondMain.getByRole('tabpanel').getByRole('button', { name: '删除规则集' }).click()
      const confirm = second.getByRole('dialog', { name: '删除规则集' })
      await confirm.getByText(`确定删除「${imported}」吗？已导出的 JSON 文件仍可重新导入。`).waitFor()
      await waitForIdle(second)
      await screenshot(second, `rules-delete-dialog-${scheme}`)
      await confirm.getByRole('button', { name: '删除', exact: true }).click()
      await secondMain.locator('.rules__feedback').getByText(`已删除「${imported}」。`).waitFor()
      await secondMain.getByRole('heading', { name: 'OceanBase → openGauss', level: 2 }).waitFor()
      await waitForIdle(second)
      await screenshot(second, `rules-deleted-${scheme}`)
    } finally {
      await other.close()
    }
    await panel.getByLabel('说明', { exact: true }).fill('另一处已删除')
    await panel.getByRole('button', { name: '保存规则集' }).click()
    await panel.getByText('规则集已更新或删除，请重新打开。').waitFor()
    await tab(imported).waitFor({ state: 'detached' })
    await shot('stale')
    await main.getByRole('button', { name: `关闭 编辑 ${imported}` }).click()
    await ask.getByRole('button', { name: '放弃修改' }).click()
    await ask.waitFor({ state: 'hidden' })

    // A new editor whose only change was undone closes without asking.
    await main.getByRole('button', { name: '新建规则集' }).first().click()
    await panel.getByLabel('映射 1 源类型').fill('INT')
    await panel.getByLabel('映射 1 源类型').fill('')
    await main.getByRole('button', { name: '关闭 新建规则集' }).click()
    await waitForIdle(page)
    assert.equal(await ask.count(), 0)
    assert.equal(await tab('新建规则集').count(), 0)

    // Learning from two packages that the server exported.
    const connections = (await api(page, 'GET', 'workspace')).body.connections
    const ocean = connections.find((c) => c.name === targets.ocean.name) ?? (await saveConnection(page, targets.ocean))
    const kingbase = connections.find((c) => c.name === targets.kingbase.name) ?? (await saveConnection(page, targets.kingbase))
    const sourcePackage = await exportPackage(page, ocean, learnDatabase, learnDatabase, `learn-source-${scheme}`)
    const targetPackage = await exportPackage(page, kingbase, targets.kingbase.database, learnSchema, `learn-target-${scheme}`)
    await main.getByRole('button', { name: '从两库学习' }).click()
    await tab('从两库学习').waitFor()
    await panel.getByText('离线结构包').click()
    await panel.locator('input[data-side="source"]').setInputFiles(sourcePackage)
    await panel.locator('input[data-side="target"]').setInputFiles(targetPackage)
    await panel.getByText(`learn-target-${scheme}`).waitFor()
    await shot('learn-samples')
    await panel.getByRole('button', { name: '生成候选' }).click()
    await panel.getByText('审阅字段配对和候选规则').waitFor()
    await panel.getByText('6 字段配对').waitFor()
    await panel.getByRole('table', { name: '学习差异候选' }).waitFor()
    const adopt = panel.getByText('采纳为类型规则')
    assert.ok((await adopt.count()) >= 1, 'at least one candidate can be adopted')
    for (let i = 0; i < (await adopt.count()); i++) await adopt.nth(i).click()
    await shot('learn-review')
    const learned = `学习草稿${suffix}`
    await panel.getByLabel('草稿名称').fill(learned)
    await panel.getByRole('button', { name: '保存学习草稿' }).click()
    await feedback.getByText(`已保存学习草稿「${learned}」。`).waitFor()
    await tab(learned).waitFor()
    assert.equal(await tab('从两库学习').count(), 0)
    assert.ok((await panel.locator('tr[data-mapping-id]').count()) >= 1)
    await shot('learned-detail')

    // Deleting the set of the active detail tab shows the library of its direction.
    await panel.getByRole('button', { name: '删除规则集' }).click()
    await page.getByRole('dialog', { name: '删除规则集' }).getByRole('button', { name: '删除', exact: true }).click()
    await feedback.getByText(`已删除「${learned}」。`).waitFor()
    assert.equal(await tab('规则库').getAttribute('aria-selected'), 'true')
    await main.getByRole('heading', { name: 'OceanBase → KingbaseES', level: 2 }).waitFor()

    // Long names and a set of 10,000 mappings stay usable.
    const longName = `${'超长规则集名称用于检查省略与换行'.repeat(6)}${suffix}`
    const big = {
      format: 'velk.rule-set',
      formatVersion: 1,
      ruleSet: {
        name: longName,
        sourceEngine: 'KingbaseES',
        targetEngine: 'openGauss',
        mode: 'MySQL 兼容 → A',
        description: '一万条映射的规则集，'.repeat(20),
        mappings: Array.from({ length: 10_000 }, (_, i) => ({
          sourceType: i % 2 === 0 ? `T${i}` : `T${i}(10)`,
          condition: '',
          targetType: 'VARCHAR(10)',
          parameters: 'fixed',
          note: i === 0 ? '很长的说明，'.repeat(30) : '',
        })),
      },
    }
    await main.getByRole('button', { name: '导入 JSON' }).click()
    await panel.locator('input[aria-label="导入规则集文件"]').setInputFiles({ name: 'big.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(big)) })
    await panel.getByText('KingbaseES（MySQL 兼容模式） → openGauss（A 模式）').waitFor()
    await shot('import-big')
    const started = Date.now()
    await panel.getByRole('button', { name: '导入规则集' }).click()
    await feedback.getByText(`已导入「${longName}」。`).waitFor({ timeout: 30_000 })
    await panel.locator('tr[data-mapping-id]').nth(9_999).waitFor({ state: 'attached', timeout: 30_000 })
    assert.ok(Date.now() - started < 20_000, `the big set took ${Date.now() - started} ms`)
    await shot('detail-big')
    await panel.getByLabel('搜索类型或适用条件').fill('T9998')
    await panel.locator('tr[data-mapping-id]').first().waitFor()
    assert.equal(await panel.locator('tr[data-mapping-id]').count(), 1)
    await panel.getByLabel('搜索类型或适用条件').fill('')
    await panel.getByRole('button', { name: '编辑', exact: true }).click()
    await panel.getByLabel('映射 10000 源类型').waitFor({ timeout: 30_000 })
    await shot('editor-big')
    // Typing into one row re-renders that row, not the table: measured in the page,
    // each keystroke until the next frame has been drawn.
    const typing = await page.evaluate(async () => {
      const input = document.querySelector('[aria-label="映射 1 说明"]')
      input.focus()
      const started = performance.now()
      for (const character of 'abc') {
        input.value += character
        input.dispatchEvent(new Event('input', { bubbles: true }))
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)))
      }
      return (performance.now() - started) / 3
    })
    assert.ok(typing < 400, `one keystroke in the big editor took ${Math.round(typing)} ms`)
    // Role queries walk every element of the page, and the editor's rows out of
    // view are skipped by the browser until asked about: plain selectors here.
    await main.locator(`button[aria-label="关闭 编辑 ${longName}"]`).click()
    await page.locator('.n-dialog').getByRole('button', { name: '放弃修改' }).click()
    await page.locator('.n-dialog').waitFor({ state: 'detached' })

    // The tree, narrowed by key, and the library with the long name.
    const splitter = main.getByRole('separator', { name: '调整转换方向栏宽度' })
    await splitter.focus()
    for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowLeft')
    assert.equal(await splitter.getAttribute('aria-valuenow'), '200')
    assert.equal(await tree.getByRole('button', { name: '折叠 KingbaseES → openGauss' }).count(), 1, 'opening the big set expanded its direction')
    await tree.getByRole('button', { name: /^KingbaseES → openGauss/ }).click()
    await main.getByText(/^2 个规则集 · 1 个自定义$/).waitFor()
    await shot('library-long-names')
    // Back to one tab per scheme's own leftovers: the big set goes.
    await panel.getByRole('button', { name: longName, exact: true }).click()
    await panel.getByRole('button', { name: '删除规则集' }).click()
    await page.getByRole('dialog', { name: '删除规则集' }).getByRole('button', { name: '删除', exact: true }).click()
    await feedback.getByText(`已删除「${longName}」。`).waitFor()

    assert.deepEqual(errors, [])
  } catch (error) {
    await screenshot(page, `rules-failure-${scheme}`).catch(() => {})
    throw error
  } finally {
    await context.close()
  }
}
