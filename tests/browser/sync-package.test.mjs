import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { choose, logIn, openWorkspace, screenshot, waitForIdle, waitLogin, waitReady } from './support.mjs'
import { api, enabled, liveDatabases, mariadb, psql, runTask, saveConnection } from './sync-live.mjs'

// A package that the server exported is the source of a structure
// comparison; and a viewer compares but may not write. MariaDB stands in for
// OceanBase and PostgreSQL for KingbaseES (sync-live.mjs); MariaDB spells
// "no default" of a nullable text or time column as the text NULL, which
// OceanBase does not, so the source keeps such columns NOT NULL.
const SOURCE_DB = 'velk_sync_pkg'
const TARGET_SCHEMA = 'sync_pkg_target'
const REVIEW_SCHEMA = 'sync_review_src'
const REVIEW_DB = 'velk_sync_review'
const sha256 = (text) => createHash('sha256').update(text).digest('hex')

function setUp(servers) {
  mariadb(servers.ocean, `
    DROP DATABASE IF EXISTS ${SOURCE_DB};
    CREATE DATABASE ${SOURCE_DB} CHARACTER SET utf8mb4;
    USE ${SOURCE_DB};
    CREATE TABLE customers (id BIGINT NOT NULL PRIMARY KEY, name VARCHAR(40) NOT NULL, score INT NULL);
    CREATE TABLE invoices (id BIGINT NOT NULL PRIMARY KEY, total DECIMAL(12,2) NOT NULL, issued_at DATETIME NOT NULL);
  `)
  psql(servers.kingbase, `
    DROP SCHEMA IF EXISTS ${TARGET_SCHEMA} CASCADE;
    CREATE SCHEMA ${TARGET_SCHEMA};
    CREATE TABLE ${TARGET_SCHEMA}.customers (id BIGINT NOT NULL PRIMARY KEY, name VARCHAR(40) NOT NULL);
    DROP SCHEMA IF EXISTS ${REVIEW_SCHEMA} CASCADE;
    CREATE SCHEMA ${REVIEW_SCHEMA};
    CREATE TABLE ${REVIEW_SCHEMA}.ledger (id BIGINT PRIMARY KEY, balance NUMERIC(80,2) NOT NULL);
  `)
  mariadb(servers.ocean, `DROP DATABASE IF EXISTS ${REVIEW_DB}; CREATE DATABASE ${REVIEW_DB};`)
}

async function saveBoth(page, servers) {
  const ocean = await saveConnection(page, 'billing-ocean', servers.ocean, SOURCE_DB, [SOURCE_DB, REVIEW_DB])
  const kingbase = await saveConnection(page, 'archive-kingbase', servers.kingbase, servers.kingbase.database)
  return { ocean, kingbase }
}

async function chooseTarget(page, main, kingbase) {
  await choose(page, 'sync-target-connection', kingbase.name)
  await main.getByText('服务器').waitFor()
  await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
  await choose(page, 'sync-target-schema', TARGET_SCHEMA)
  await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
}

async function packageSource({ browser, baseURL, servers }) {
  let connections
  for (const scheme of ['light', 'dark']) {
    const { context, page, errors } = await openWorkspace(browser, baseURL + '/', { viewport: { width: 1280, height: 860 }, colorScheme: scheme })
    try {
      if (!connections) {
        connections = await saveBoth(page, servers)
        await page.reload()
        await waitReady(page)
      }
      // The server captures the source into a package, which is downloaded as a file.
      const catalog = await api(page, 'GET', `connections/${connections.ocean.id}/catalog?database=${SOURCE_DB}`)
      assert.equal(catalog.status, 200, JSON.stringify(catalog.body))
      const schema = catalog.body.find((entry) => entry.name === SOURCE_DB).schemas[0].name
      const exported = await runTask(page, {
        kind: 'export_package',
        syncKind: 'structure',
        name: '账单结构基线',
        source: { connectionId: connections.ocean.id, database: SOURCE_DB, schema },
        target: { connectionId: '', database: '', schema: '' },
        tables: ['customers', 'invoices'],
      })
      assert.equal(exported.status, 'succeeded', JSON.stringify(exported))
      const artifact = await page.request.get(`${baseURL}/api/v1/artifacts/${exported.result.artifactId}`)
      assert.equal(artifact.status(), 200)
      const bytes = await artifact.body()

      const main = page.getByRole('main', { name: '同步' })
      await main.locator('input[aria-label="来源版本包文件"]').setInputFiles({ name: exported.result.name, mimeType: 'application/octet-stream', buffer: bytes })
      await main.getByText('账单结构基线', { exact: true }).waitFor()
      await main.getByText(/表结构\s*2 张表/).waitFor()
      assert.match(await main.innerText(), /billing-ocean/)
      await main.getByRole('button', { name: '更换版本包' }).waitFor()
      await chooseTarget(page, main, connections.kingbase)
      await main.locator('#sync-rule-set').waitFor()
      await waitForIdle(page)
      await screenshot(page, `sync-package-setup-${scheme}`)

      await (await enabled(main, '比对结构')).click()
      await main.getByRole('heading', { name: '结构比对' }).waitFor({ timeout: 30_000 })
      // The package's connection names the source; invoices is missing, customers has a new field.
      assert.match(await main.locator('.diff__head').innerText(), /billing-ocean \/ /)
      assert.match(await main.locator('.diff__footer').innerText(), /已选 2 张表 · 结构 \d+ 项/)
      await main.getByRole('cell', { name: 'customers', exact: true }).click()
      assert.equal(await main.getByLabel('同步 score').isChecked(), true)
      await main.getByRole('tab', { name: 'SQL 预览' }).click()
      assert.match(await main.locator('.diff__code').innerText(), /ADD COLUMN "score" INTEGER/)
      await waitForIdle(page)
      await screenshot(page, `sync-package-diff-${scheme}`)

      await main.getByRole('button', { name: '检查并确认' }).click()
      await main.getByRole('heading', { name: '确认结构变更' }).waitFor()
      assert.match(await main.locator('[aria-label="来源"]').innerText(), new RegExp(exported.result.name.replace('.', '\\.')))
      await waitForIdle(page)
      await screenshot(page, `sync-package-confirm-${scheme}`)
      assert.deepEqual(errors, [])
    } catch (error) {
      await screenshot(page, `sync-package-failure-${scheme}`)
      throw error
    } finally {
      await context.close()
    }
  }
}

async function viewer({ browser, startServer, servers }) {
  const dir = mkdtempSync(join(tmpdir(), 'velk-viewer-'))
  try {
    const viewerToken = randomBytes(32).toString('hex')
    writeFileSync(join(dir, 'accounts.json'), JSON.stringify({
      accounts: [
        { username: 'Root', role: 'admin', tokenSha256: sha256(randomBytes(32).toString('hex')) },
        { username: 'Vera', role: 'viewer', tokenSha256: sha256(viewerToken) },
      ],
    }))
    const server = await startServer(['-accounts-file', join(dir, 'accounts.json')])
    let connections
    for (const scheme of ['light', 'dark']) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, colorScheme: scheme })
      const page = await context.newPage()
      try {
        await page.goto(server.baseURL + '/')
        await waitLogin(page)
        await logIn(page, viewerToken, 'vera')
        await waitReady(page)
        if (!connections) {
          connections = await saveBoth(page, servers)
          await page.reload()
          await waitReady(page)
        }
        const main = page.getByRole('main', { name: '同步' })
        await main.getByRole('button', { name: '在线连接' }).click()
        await choose(page, 'sync-source-connection', connections.ocean.name)
        await main.getByText(/对象\s*2 项/).waitFor()
        await chooseTarget(page, main, connections.kingbase)
        await (await enabled(main, '比对结构')).click()
        await main.getByRole('heading', { name: '结构比对' }).waitFor({ timeout: 30_000 })
        const refused = main.getByRole('button', { name: '无发布权限' })
        await refused.waitFor()
        assert.equal(await refused.isDisabled(), true)
        assert.equal(await main.getByRole('button', { name: '检查并确认' }).count(), 0)
        await waitForIdle(page)
        await screenshot(page, `sync-viewer-diff-${scheme}`)
        // The server refuses a viewer's run as well.
        const run = await api(page, 'POST', 'tasks', { requestId: `viewer-run-${scheme}`, kind: 'apply_plan', planId: 'a'.repeat(32), tables: ['customers'] })
        assert.equal(run.status, 403, JSON.stringify(run.body))
        assert.equal(run.body.message, '当前账号没有执行同步的权限。')
      } finally {
        await context.close()
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

// A KingbaseES number wider than OceanBase allows: the comparison stops in
// the set-up with the type review, which a change of the target drops.
async function typeReview({ browser, baseURL, servers }) {
  for (const scheme of ['light', 'dark']) {
    const { context, page, errors } = await openWorkspace(browser, baseURL + '/', { viewport: { width: 1280, height: 860 }, colorScheme: scheme })
    try {
      const main = page.getByRole('main', { name: '同步' })
      await main.getByRole('button', { name: '在线连接' }).click()
      await choose(page, 'sync-source-connection', 'archive-kingbase')
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      await choose(page, 'sync-source-schema', REVIEW_SCHEMA)
      await choose(page, 'sync-target-connection', 'billing-ocean')
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      await choose(page, 'sync-target-database', REVIEW_DB)
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      await (await enabled(main, '比对结构')).click()
      const review = main.getByRole('heading', { name: '1 个字段超出目标精度范围' })
      await review.waitFor({ timeout: 30_000 })
      assert.equal(await review.evaluate((heading) => heading === document.activeElement), true, 'the review takes the focus')
      const text = await main.locator('.review').innerText()
      assert.match(text, /含这些字段的表需要处理。可以继续查看其他表的比对结果。/)
      assert.match(text, /ledger\.balance\s+numeric\(80,2\)\s+\S+\s+OceanBase · /)
      assert.match(text, /目标限制/)
      await waitForIdle(page)
      await screenshot(page, `sync-review-${scheme}`)

      // Another target drops the review; the first one brings it back.
      await choose(page, 'sync-target-database', SOURCE_DB)
      await main.getByRole('button', { name: '比对结构' }).waitFor()
      assert.equal(await main.locator('.review').count(), 0)
      await choose(page, 'sync-target-database', REVIEW_DB)
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      await (await enabled(main, '比对结构')).click()
      await review.waitFor({ timeout: 30_000 })
      await main.getByRole('button', { name: '查看比对结果' }).click()
      await main.getByRole('heading', { name: '结构比对' }).waitFor()
      // The table is skipped, with nothing to run.
      const state = main.getByRole('cell', { name: '跳过', exact: true })
      await state.waitFor()
      assert.match(await main.locator('.diff__footer').innerText(), /已选 0 张表 · 结构 0 项 · 跳过 1 张表/)
      assert.equal(await main.getByRole('button', { name: '检查并确认' }).isDisabled(), true)
      await main.getByRole('tab', { name: 'SQL 预览' }).click()
      await main.getByText('没有可预览的 SQL。').waitFor()
      await waitForIdle(page)
      await screenshot(page, `sync-review-blocked-${scheme}`)
      assert.deepEqual(errors, [])
    } catch (error) {
      await screenshot(page, `sync-review-failure-${scheme}`)
      throw error
    } finally {
      await context.close()
    }
  }
}

export default async function ({ browser, baseURL, startServer }) {
  const servers = liveDatabases()
  setUp(servers)
  await packageSource({ browser, baseURL, servers })
  await typeReview({ browser, baseURL, servers })
  await viewer({ browser, startServer, servers })
}
