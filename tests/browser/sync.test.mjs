import assert from 'node:assert/strict'
import { choose, openWorkspace, screenshot, waitForIdle, waitReady } from './support.mjs'

// The sync page against the real executable and the test databases: MariaDB
// stands in for OceanBase, PostgreSQL for openGauss. The set-up is live; the
// preview's layout and size are checked with a plan of 200 tables that the
// test hands in place of the comparison task's answer (the real comparison
// and apply are sync-structure.test.mjs).

function databases() {
  const env = process.env
  const needed = ['VELK_TEST_HOST', 'VELK_TEST_MARIADB_PLAIN_PORT', 'VELK_TEST_PG_PORT', 'VELK_TEST_PG_SCRAM_USER']
  const missing = needed.filter((name) => !env[name])
  if (missing.length > 0) throw new Error(`the test databases are not running (missing ${missing.join(', ')})`)
  return {
    ocean: {
      name: 'orders-ocean',
      engine: 'OceanBase',
      host: env.VELK_TEST_HOST,
      port: Number(env.VELK_TEST_MARIADB_PLAIN_PORT),
      username: env.VELK_TEST_MARIADB_USER,
      password: env.VELK_TEST_MARIADB_PASSWORD,
      database: env.VELK_TEST_MARIADB_DATABASE,
      mode: 'MySQL 兼容',
    },
    gauss: {
      name: 'reporting-gauss-with-a-rather-long-connection-name',
      engine: 'openGauss',
      host: env.VELK_TEST_HOST,
      port: Number(env.VELK_TEST_PG_PORT),
      username: env.VELK_TEST_PG_SCRAM_USER,
      password: env.VELK_TEST_PG_SCRAM_PASSWORD,
      database: env.VELK_TEST_PG_DATABASE,
      mode: 'B 模式',
    },
  }
}

async function saveConnection(page, target) {
  const { password, database, ...rest } = target
  const connection = { id: '', databases: [], version: '', defaultDatabase: database, ...rest }
  const answer = await page.evaluate(async (body) => {
    const response = await fetch('/api/v1/connections', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
    return { status: response.status, body: await response.json() }
  }, { connection, password, database })
  assert.equal(answer.status, 200, JSON.stringify(answer.body))
  return answer.body
}

const column = (name, type, extra = {}) => ({ name, type, nullable: true, ...extra })

/** 200 tables: new ones, changed ones, blocked ones and a wide one. */
function fakePlan(connectionName) {
  const tables = []
  for (let i = 0; i < 200; i++) {
    const name = i === 3 ? 'customer_order_line_items_with_a_very_long_table_name_for_layout_checks' : `t_${String(i).padStart(3, '0')}`
    const width = i === 5 ? 400 : 6
    const source = Array.from({ length: width }, (_, n) => column(`c${n}`, n % 3 === 0 ? 'varchar(40)' : 'int(11)', { comment: n === 1 ? '客户编号' : '' }))
    source[0] = column('id', 'bigint', { nullable: false, primaryKey: true })
    const desired = source.map((c) => ({ ...c, type: c.type.replace('int(11)', 'integer').replace('varchar(40)', 'varchar(40)') }))
    const existing = i % 4 !== 0
    const target = existing
      ? desired.slice(0, width - 1).map((c, n) => (n === 2 ? { ...c, type: 'varchar(20)' } : c)).concat([column('legacy_note', 'text')])
      : undefined
    const structure = existing
      ? [
          { label: `修改字段 c2`, sql: `ALTER TABLE "${name}" ALTER COLUMN "c2" TYPE varchar(40);`, column: 'c2', change: 'modify' },
          { label: `新增字段 c${width - 1}`, sql: `ALTER TABLE "${name}" ADD COLUMN "c${width - 1}" integer;`, column: `c${width - 1}`, change: 'add' },
          { label: '删除字段 legacy_note', sql: `ALTER TABLE "${name}" DROP COLUMN "legacy_note";`, column: 'legacy_note', change: 'drop', optional: true },
        ]
      : [{ label: '新增表', sql: `CREATE TABLE "${name}" ("id" bigint NOT NULL, PRIMARY KEY ("id"));` }]
    const base = (columns) => ({
      name,
      comment: i === 1 ? '订单明细' : '',
      kind: 'table',
      columns,
      indexes: [{ name: `${name}_pk`, columns: ['id'], unique: true, primary: true }, { name: `${name}_c1`, columns: ['c1'], unique: false }],
      rows: null,
    })
    tables.push({
      name,
      source: { ...base(source), includeStructure: true, includeData: false },
      target: target && { ...base(target), indexes: [{ name: `${name}_pk`, columns: ['id'], unique: true, primary: true }] },
      desired: base(desired),
      structure: i % 10 === 7 ? [] : structure,
      data: [],
      structureIssues: i % 10 === 7 ? ['字段 c1 的类型 GEOMETRY 没有可用的映射'] : [],
      dataIssues: [],
      dataSql: [],
    })
  }
  return {
    planId: 'a'.repeat(32),
    snapshot: { id: 's', name: 'live', engine: 'OceanBase', connectionName, database: 'velk', schema: 'velk', createdAt: new Date().toISOString(), tables: [] },
    tables,
  }
}

/** Fails unless the element is inside the window, without scrolling to it. */
async function inSight(page, locator) {
  const box = await locator.boundingBox()
  const { height } = page.viewportSize()
  assert.ok(box && box.y >= 0 && box.y + box.height <= height, `in sight without scrolling (${JSON.stringify(box)})`)
}

/** How a status label with its issue dot looks: its lines, its colour against the page's text, the dot's size. */
async function statusLook(cell) {
  return cell.evaluate((element) => {
    const text = element.querySelector('.status__text')
    const dot = element.querySelector('[data-velk-graphic="issue-dot"]')
    const probe = document.createElement('span')
    probe.style.color = 'var(--text)'
    element.append(probe)
    const sameColour = getComputedStyle(text).color === getComputedStyle(probe).color
    probe.remove()
    const range = document.createRange()
    range.selectNodeContents(text)
    const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size
    const box = dot.getBoundingClientRect()
    return { lines, sameColour, dot: [Math.round(box.width), Math.round(box.height)] }
  })
}


export default async function ({ browser, baseURL }) {
  const targets = databases()
  for (const scheme of ['light', 'dark']) {
    const { context, page, errors } = await openWorkspace(browser, baseURL + '/', { viewport: { width: 1280, height: 720 }, colorScheme: scheme, clipboard: true })
    try {
      if (scheme === 'light') {
        await saveConnection(page, targets.ocean)
        await saveConnection(page, targets.gauss)
        await page.reload()
        await waitReady(page)
      }
      const main = page.getByRole('main', { name: '同步' })
      await main.getByText('尚未打开版本包。').waitFor()
      assert.equal(await main.getByRole('button', { name: '比对结构' }).isDisabled(), true)
      await screenshot(page, `sync-setup-empty-${scheme}`)

      // A file that is no package: it is uploaded, its validation task is
      // followed to its end, and the task's refusal is shown in the source panel.
      await main.locator('input[aria-label="来源版本包文件"]').setInputFiles({ name: 'broken.velk', mimeType: 'application/octet-stream', buffer: Buffer.from('not a package') })
      await main.locator('.panel__alert').first().waitFor()
      assert.match(await main.locator('.panel__alert').first().innerText(), /无法读取 Velk 版本包/)
      await screenshot(page, `sync-setup-package-error-${scheme}`)

      await main.getByRole('button', { name: '在线连接' }).click()
      await choose(page, 'sync-source-connection', targets.ocean.name)
      await main.getByText(/对象\s*\d+ 项/).waitFor()
      await choose(page, 'sync-target-connection', targets.gauss.name)
      await main.getByText('服务器').waitFor()
      await page.waitForFunction(() => !document.body.innerText.includes('正在读取数据库对象…'))
      // The built-in rule set of this direction is chosen by itself.
      await main.locator('#sync-rule-set').waitFor()
      await screenshot(page, `sync-setup-ready-${scheme}`)

      // A comparison the server refuses: its message becomes the notice.
      const refuse = async (route) => {
        if (route.request().method() !== 'POST') return route.continue()
        const body = JSON.parse(route.request().postData())
        await route.fulfill({
          status: 200,
          contentType: 'application/json',
          body: JSON.stringify({ id: 'c'.repeat(32), kind: body.kind, status: 'failed', phase: '失败', message: '目标库拒绝了读取。', completed: 0, total: 0, createdAt: '', updatedAt: '', version: 2 }),
        })
      }
      await page.route('**/api/v1/tasks', refuse)
      const compare = main.getByRole('button', { name: '比对结构' })
      await page.waitForFunction(() => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '比对结构')
        return button && !button.disabled
      })
      await compare.click()
      await main.locator('.sync__notice').waitFor({ timeout: 15_000 })
      assert.match(await main.locator('.sync__notice').innerText(), /\S/)
      await screenshot(page, `sync-setup-notice-${scheme}`)
      await page.unroute('**/api/v1/tasks', refuse)

      // Same target as source: refused.
      await choose(page, 'sync-target-connection', targets.ocean.name)
      await main.getByText('请选择与来源不同的目标范围。').waitFor()
      await screenshot(page, `sync-setup-same-scope-${scheme}`)
      await choose(page, 'sync-target-connection', targets.gauss.name)
      await page.waitForFunction(() => !document.body.innerText.includes('请选择与来源不同的目标范围。'))

      // The preview of a 200-table plan.
      const plan = fakePlan(targets.ocean.name)
      await page.route('**/api/v1/tasks', async (route) => {
        if (route.request().method() !== 'POST') return route.continue()
        const body = JSON.parse(route.request().postData())
        if (body.kind !== 'compare_structure') return route.continue()
        assert.ok(body.rule, 'a structure comparison across engines carries the rule set')
        await route.fulfill({
          status: 200,
          contentType: 'application/json',
          body: JSON.stringify({ id: 'b'.repeat(32), kind: body.kind, status: 'succeeded', phase: '已完成比对', completed: 200, total: 200, createdAt: '', updatedAt: '', version: 3, result: plan }),
        })
      })
      const started = Date.now()
      await compare.click()
      await main.getByRole('heading', { name: '结构比对' }).waitFor()
      assert.ok(Date.now() - started < 5000, 'the preview of 200 tables opens quickly')
      const footer = main.locator('.diff__footer')
      assert.match(await footer.innerText(), /已选 \d+ 张表 · 结构 \d+ 项 · 跳过 20 张表/)
      await waitForIdle(page)
      await screenshot(page, `sync-diff-fields-${scheme}`)
      await inSight(page, main.getByRole('button', { name: '检查并确认' }))

      // A long name is cut on one line, never broken inside a word; its title holds it whole.
      const longName = main.locator('.diff__name', { hasText: 'customer_order_line_items' })
      assert.deepEqual(
        await longName.evaluate((name) => [name.title, name.scrollWidth > name.clientWidth, name.getClientRects().length, Math.round(name.getBoundingClientRect().height) <= 24]),
        ['customer_order_line_items_with_a_very_long_table_name_for_layout_checks', true, 1, true],
      )

      // A blocked table: the issue dot stands beside a one-line label in the text colour.
      await main.getByRole('button', { name: '跳过', exact: true }).click()
      const blockedState = main.getByRole('cell', { name: '跳过', exact: true }).first()
      assert.deepEqual(await statusLook(blockedState), { lines: 1, sameColour: true, dot: [5, 5] })
      await main.getByRole('button', { name: '有差异', exact: true }).first().click()

      // The wide table: 400 fields in a virtual list.
      await main.getByLabel('搜索表名、字段或注释').fill('t_005')
      await main.getByRole('cell', { name: 't_005', exact: true }).click()
      await main.getByRole('button', { name: '全部字段' }).click()
      await waitForIdle(page)
      const shownRows = await main.locator('[aria-label="字段差异"] tbody tr, .diff__inspector .n-data-table-tr').count()
      assert.ok(shownRows < 120, `a virtual list draws only what is seen (${shownRows})`)
      await screenshot(page, `sync-diff-wide-${scheme}`)

      // Untick the field changes of one table: it leaves the selection.
      await main.getByLabel('搜索表名、字段或注释').fill('t_001')
      await main.getByRole('cell', { name: 't_001', exact: true }).click()
      const fieldBoxes = main.locator('.diff__inspector .n-checkbox:not(.n-checkbox--disabled)')
      await main.getByRole('button', { name: '有差异' }).nth(1).click()
      for (const name of ['c2', 'c5']) {
        const box = main.getByLabel(`同步 ${name}`)
        if (await box.isChecked()) await box.click()
      }
      await waitForIdle(page)
      assert.equal(await main.getByLabel('选择 t_001 结构').isChecked(), false)
      assert.ok((await fieldBoxes.count()) >= 1)
      await main.getByLabel('同步 legacy_note').click()
      assert.equal(await main.getByLabel('选择 t_001 结构').isChecked(), true)
      await waitForIdle(page)
      await screenshot(page, `sync-diff-field-choice-${scheme}`)

      // A field's detail, opened and closed from the keyboard.
      await main.getByRole('button', { name: '全部字段' }).click()
      await main.locator('.diff__field[data-field="c1"]').focus()
      await page.keyboard.press('Enter')
      const detail = main.getByRole('region', { name: 'c1' })
      await detail.waitFor()
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'diff-field-detail')
      assert.match(await detail.innerText(), /c1\s+收起\s+客户编号\s+来源\s+INT\(11\)\s+可空\s+目标现状\s+INTEGER\s+可空\s+拟采用\s+INTEGER\s+可空/i)
      await waitForIdle(page)
      await screenshot(page, `sync-diff-field-detail-${scheme}`)
      await inSight(page, main.getByRole('button', { name: '检查并确认' }))
      await page.keyboard.press('Tab')
      await page.keyboard.press('Enter')
      await detail.waitFor({ state: 'detached' })
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-field')), 'c1')
      // A click on the row opens it as well.
      await main.locator('.diff__inspector tr', { has: page.locator('[data-field="c2"]') }).locator('td').last().click()
      await main.getByRole('region', { name: 'c2' }).waitFor()

      await main.getByRole('tab', { name: '索引' }).click()
      await waitForIdle(page)
      await screenshot(page, `sync-diff-indexes-${scheme}`)
      await main.getByRole('tab', { name: '约束' }).click()
      await waitForIdle(page)
      await screenshot(page, `sync-diff-constraints-${scheme}`)
      await main.getByRole('tab', { name: 'SQL 预览' }).click()
      assert.match(await main.locator('.diff__code').innerText(), /DROP COLUMN "legacy_note"/)
      const download = page.waitForEvent('download')
      await main.getByRole('button', { name: '下载 SQL' }).click()
      assert.equal((await download).suggestedFilename(), 't_001-preview.sql')
      await main.getByRole('button', { name: '复制 SQL' }).click()
      await main.getByText('已复制').waitFor()
      assert.match(await page.evaluate(() => navigator.clipboard.readText()), /ALTER TABLE "t_001"/)
      await screenshot(page, `sync-diff-sql-${scheme}`)

      // A blocked table has no SQL.
      await main.getByLabel('搜索表名、字段或注释').fill('t_007')
      await main.getByRole('button', { name: '全部', exact: true }).click()
      await main.getByRole('cell', { name: 't_007', exact: true }).click()
      await main.getByRole('tab', { name: 'SQL 预览' }).click()
      await main.getByText('没有可预览的 SQL。').waitFor()
      await waitForIdle(page)
      await screenshot(page, `sync-diff-blocked-${scheme}`)

      await main.getByLabel('搜索表名、字段或注释').fill('no-such-table')
      await main.getByText('没有符合条件的表。').waitFor()
      await page.setViewportSize({ width: 760, height: 820 })
      await main.getByLabel('搜索表名、字段或注释').fill('customer')
      await waitForIdle(page)
      await screenshot(page, `sync-diff-narrow-${scheme}`)
      await page.setViewportSize({ width: 1280, height: 720 })

      await main.getByLabel('搜索表名、字段或注释').fill('')
      await main.getByRole('button', { name: '检查并确认' }).click()
      await main.getByRole('heading', { name: '确认结构变更' }).waitFor()
      assert.match(await main.innerText(), /本次应用 \d+ 张表 · \d+ 项结构变更/)
      await main.getByText('执行后，所选删除字段及该列中的数据会一起移除。').waitFor()
      await waitForIdle(page)
      await screenshot(page, `sync-confirm-${scheme}`)
      // The server knows no such plan: the run ends with its refusal.
      const applied = page.waitForRequest((r) => r.url().endsWith('/api/v1/tasks') && r.method() === 'POST')
      await main.getByRole('button', { name: '开始同步' }).click()
      const request = JSON.parse((await applied).postData())
      assert.equal(request.kind, 'apply_plan')
      assert.ok(!('t_000' in request.structureColumns), 'a table the target lacks has no column list')
      assert.deepEqual(request.structureColumns.t_001, ['legacy_note'])
      await main.getByRole('button', { name: '新建同步' }).waitFor()
      await page.waitForFunction(() => !document.body.innerText.includes('同步进行中'))
      await waitForIdle(page)
      await screenshot(page, `sync-result-${scheme}`)
      await main.getByRole('button', { name: '新建同步' }).click()
      await main.getByText('尚未打开版本包。').waitFor()
      await main.getByRole('button', { name: '在线连接' }).click()
      await choose(page, 'sync-source-connection', targets.ocean.name)
      await main.getByText(/对象\s*\d+ 项/).waitFor()
      await choose(page, 'sync-target-connection', targets.gauss.name)
      await main.getByText('服务器').waitFor()
      await page.unroute('**/api/v1/tasks')

      // Data: the table choice of the live source, then the server's answer to the comparison.
      await main.getByRole('button', { name: '数据同步' }).click()
      await main.getByRole('button', { name: '选择比对表' }).click()
      await main.getByRole('heading', { name: '选择比对表' }).waitFor()
      await main.getByText(/已选 0 张表用于比对/).waitFor()
      assert.equal(await main.getByRole('button', { name: '比对所选' }).isDisabled(), true)
      await waitForIdle(page)
      await screenshot(page, `sync-scope-${scheme}`)
      await main.getByRole('button', { name: '返回选择' }).click()
      await main.getByRole('button', { name: '选择比对表' }).waitFor()

      await main.getByRole('button', { name: '同步记录' }).click()
      await main.getByText('还没有同步记录。').waitFor()
      await waitForIdle(page)
      await screenshot(page, `sync-history-${scheme}`)
      await main.getByRole('button', { name: '返回同步' }).click()
      await main.getByRole('button', { name: '选择比对表' }).waitFor()
      assert.deepEqual(errors, [])
    } catch (error) {
      await screenshot(page, `sync-failure-${scheme}`)
      throw error
    } finally {
      await context.close()
    }
  }
}
