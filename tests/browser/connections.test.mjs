import assert from 'node:assert/strict'
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { choose, openWorkspace, screenshot, waitForIdle, waitReady } from './support.mjs'

// The connections dialog against the real executable and the test databases:
// MariaDB stands in for OceanBase, PostgreSQL for KingbaseES and openGauss.

function testDatabases() {
  const env = process.env
  const needed = ['VELK_TEST_HOST', 'VELK_TEST_MARIADB_PLAIN_PORT', 'VELK_TEST_PG_PORT', 'VELK_TEST_PG_SCRAM_USER']
  const missing = needed.filter((name) => !env[name])
  if (missing.length > 0) {
    throw new Error(`the test databases are not running (missing ${missing.join(', ')}); eval "$(scripts/test-databases start)" first`)
  }
  const postgres = {
    host: env.VELK_TEST_HOST,
    port: env.VELK_TEST_PG_PORT,
    username: env.VELK_TEST_PG_SCRAM_USER,
    password: env.VELK_TEST_PG_SCRAM_PASSWORD,
    database: env.VELK_TEST_PG_DATABASE,
  }
  return [
    {
      engine: 'OceanBase',
      host: env.VELK_TEST_HOST,
      port: env.VELK_TEST_MARIADB_PLAIN_PORT,
      username: env.VELK_TEST_MARIADB_USER,
      password: env.VELK_TEST_MARIADB_PASSWORD,
      database: env.VELK_TEST_MARIADB_DATABASE,
    },
    { engine: 'KingbaseES', ...postgres },
    { engine: 'openGauss', ...postgres },
  ]
}

const dialogOf = (page) => page.getByRole('dialog', { name: /连接管理|填写数据库密码/ })
const field = (dialog, label) => dialog.getByLabel(label, { exact: true })
const warningOf = (page, title) => page.locator('.n-dialog', { hasText: title })
const messageText = (page, text) => page.locator('.n-message', { hasText: text })

async function openNew(page) {
  await page.getByRole('banner').getByRole('button', { name: '新建连接' }).click()
  const dialog = dialogOf(page)
  await dialog.waitFor()
  // Clicks land where they aim only once the opening animation is over.
  await page.waitForFunction(() => !document.querySelector('.cd[class*="transition-enter"]'))
  return dialog
}

const chooseEngine = (dialog, engine) => dialog.locator('.n-radio-button', { hasText: engine }).click()


async function chooseDatabase(page, dialog, name) {
  const input = field(dialog, '初始数据库')
  await input.click()
  await input.fill(name)
  await page.keyboard.press('Enter')
  await dialog.getByRole('heading', { name: '连接管理' }).click()
  assert.equal(await input.evaluate((e) => e.closest('.n-base-selection').textContent.includes(name)), true)
}

async function resultText(dialog) {
  const status = dialog.locator('.cd__result-body')
  await status.waitFor()
  return (await status.innerText()).replace(/\s+/g, ' ').trim()
}

/** Create, test, save, copy, edit and delete one connection of each engine. */
async function manageConnections(page, scheme, targets) {
  const names = {}
  for (const target of targets) {
    const tag = `${target.engine.toLowerCase()}-${scheme}`
    let dialog = await openNew(page)
    assert.match(await dialog.innerText(), /待测试/)
    if (target === targets[0]) {
      await waitForIdle(page)
      await screenshot(page, `connections-new-${scheme}`)
    }
    await chooseEngine(dialog, target.engine)
    assert.equal(await dialog.getByRole('radio', { name: target.engine }).isChecked(), true)
    await field(dialog, '主机').fill(target.host)
    await field(dialog, '端口').fill(target.port)
    await field(dialog, '用户名').fill(target.username)
    await field(dialog, '密码').fill(target.password)
    await chooseDatabase(page, dialog, target.database)

    // Validation before any call.
    await field(dialog, '主机').fill('')
    await dialog.getByRole('button', { name: '测试连接' }).click()
    await dialog.getByText('请输入主机地址', { exact: true }).waitFor()
    const first = target.engine === targets[0].engine
    if (first) await screenshot(page, `connections-invalid-${scheme}`)
    await field(dialog, '主机').fill(target.host)

    // The string panel shows what the fields describe.
    await dialog.getByRole('button', { name: /^连接字符串/ }).click()
    const generated = await field(dialog, '生成的连接字符串').inputValue()
    assert.ok(generated.includes(target.host) && !generated.includes(target.password), generated)
    // While a test runs, every control is disabled and the heading says so.
    let release
    const held = new Promise((resolve) => (release = resolve))
    await page.route('**/api/v1/connection-tests', async (route) => {
      await held
      await route.continue()
    })
    await dialog.getByRole('button', { name: '测试连接' }).click()
    await dialog.getByText('连接测试 · 测试中').waitFor()
    assert.equal(await field(dialog, '连接名称').isDisabled(), true)
    assert.equal(await dialog.getByRole('button', { name: '关闭连接管理' }).isDisabled(), true)
    assert.equal(await dialog.getByRole('button', { name: /^连接字符串/ }).isDisabled(), true)
    assert.equal(await dialog.getByRole('combobox', { name: '初始数据库', exact: true }).count(), 1)
    if (first) await screenshot(page, `connections-busy-${scheme}`)
    release()
    const tested = await resultText(dialog)
    await page.unroute('**/api/v1/connection-tests')
    assert.match(tested, /^连接成功 · \S/, tested)
    assert.ok(tested.includes(`${target.host}:${target.port} / ${target.database}`), tested)
    await waitForIdle(page)
    await screenshot(page, `connections-tested-${tag}`)

    await dialog.getByRole('button', { name: '保存连接' }).click()
    await dialog.waitFor({ state: 'hidden' })
    const name = `${target.engine} · ${target.database} @ ${target.host}:${target.port}`
    await messageText(page, `已保存连接「${name}」`).waitFor()
    names[target.engine] = name

    // Edit: choose it in the list and give it a long name.
    dialog = await openNew(page)
    await dialog.locator('.cd__entry', { hasText: name }).click()
    assert.equal(await field(dialog, '连接名称').inputValue(), name)
    const longName = `${target.engine} 生产环境主库（华东二区 · 订单与结算业务 · 只读副本之外的主写入节点）`
    await field(dialog, '连接名称').fill(longName)
    await dialog.getByRole('button', { name: '保存连接' }).click()
    await dialog.waitFor({ state: 'hidden' })
    await messageText(page, `已保存连接「${longName}」`).waitFor()
    names[target.engine] = longName

    // Copy, save the copy, then delete it.
    dialog = await openNew(page)
    await dialog.locator('.cd__entry', { hasText: longName }).first().click()
    await dialog.getByRole('button', { name: '复制', exact: true }).first().click()
    assert.equal(await field(dialog, '连接名称').inputValue(), `${longName} 副本`)
    await dialog.getByText('新建连接', { exact: true }).waitFor()
    await waitForIdle(page)
    await screenshot(page, `connections-copy-${tag}`)
    // A copy counts as unsaved: closing asks first.
    await dialog.getByRole('button', { name: '关闭连接管理' }).click()
    const discard = warningOf(page, '放弃未保存的修改？')
    await discard.waitFor()
    await waitForIdle(page)
    await screenshot(page, `connections-discard-${tag}`)
    await discard.getByRole('button', { name: '继续编辑' }).click()
    await discard.waitFor({ state: 'hidden' })
    await dialog.getByRole('button', { name: '保存连接' }).click()
    await dialog.waitFor({ state: 'hidden' })
    await messageText(page, `已保存连接「${longName} 副本」`).waitFor()

    dialog = await openNew(page)
    await dialog.locator('.cd__entry', { hasText: `${longName} 副本` }).click()
    await dialog.getByRole('button', { name: '删除', exact: true }).click()
    const confirm = warningOf(page, '删除连接？')
    await confirm.waitFor()
    assert.match(await confirm.innerText(), new RegExp(`将移除「${longName} 副本」的本机连接配置。`))
    await waitForIdle(page)
    await screenshot(page, `connections-delete-${tag}`)
    await confirm.getByRole('button', { name: '删除连接' }).click()
    await messageText(page, '已删除连接').waitFor()
    await confirm.waitFor({ state: 'hidden' })
    assert.equal(await field(dialog, '连接名称').inputValue(), '')
    assert.equal(await dialog.locator('.cd__entry', { hasText: `${longName} 副本` }).count(), 0)
    await dialog.getByRole('button', { name: '关闭连接管理' }).click()
    await dialog.waitFor({ state: 'hidden' })
  }
  return names
}

/** A custom string with a password: the password moves to the field, the string keeps the rest. */
async function customString(page, scheme, target) {
  const dialog = await openNew(page)
  await chooseEngine(dialog, 'openGauss')
  await dialog.getByRole('button', { name: /^连接字符串/ }).click()
  await dialog.getByRole('button', { name: '编辑连接字符串' }).click()
  const text = field(dialog, '自定义连接字符串')
  await text.fill('host=h port=0')
  await dialog.getByRole('button', { name: '测试连接' }).click()
  await dialog.getByText('端口必须是 1 至 65535 的整数。').waitFor()
  await waitForIdle(page)
  await screenshot(page, `connections-string-error-${scheme}`)
  await text.fill(
    `postgresql://${target.username}:wrong@${target.host}:${target.port}/${target.database}?password=${encodeURIComponent(target.password)}&sslmode=require`,
  )
  assert.equal(await field(dialog, '主机').inputValue(), target.host, 'locked fields show the parsed target')
  await dialog.getByRole('button', { name: '测试连接' }).click()
  assert.match(await resultText(dialog), /^连接成功 · /)
  assert.equal(
    await text.inputValue(),
    `postgresql://${target.username}@${target.host}:${target.port}/${target.database}?sslmode=require`,
  )
  assert.equal(await field(dialog, '密码').inputValue(), target.password)
  await dialog.getByRole('button', { name: '复制', exact: true }).last().click()
  await dialog.getByRole('status').filter({ hasText: /已复制连接字符串|无法访问剪贴板/ }).waitFor()
  await waitForIdle(page)
  await screenshot(page, `connections-custom-${scheme}`)
  await dialog.getByRole('button', { name: '恢复自动生成' }).click()
  assert.equal(await field(dialog, '端口').inputValue(), target.port)
  await dialog.getByRole('button', { name: '取消' }).click()
  await warningOf(page, '放弃未保存的修改？').getByRole('button', { name: '放弃修改' }).click()
  await dialog.waitFor({ state: 'hidden' })
}

// The password prompt as the synchronization page opens it: the source's
// catalog read is refused, and "填写密码" asks for the password.
async function passwordPrompt(page, scheme, name) {
  const id = await page.evaluate(async (wanted) => {
    const view = await (await fetch('/api/v1/workspace')).json()
    return view.connections.find((c) => c.name === wanted).id
  }, name)
  const catalog = () =>
    page.evaluate(async (connectionId) => {
      const response = await fetch(`/api/v1/connections/${connectionId}/catalog?`)
      return { status: response.status, body: await response.json() }
    }, id)
  const refused = await catalog()
  assert.equal(refused.status, 502)
  assert.equal(refused.body.code, 'DB_AUTH_FAILED')

  const main = page.getByRole('main', { name: '同步' })
  await main.getByRole('button', { name: '在线连接' }).click()
  await choose(page, 'sync-source-connection', name)
  await main.getByRole('button', { name: '填写密码' }).click()
  const dialog = page.getByRole('dialog', { name: '填写数据库密码' })
  await dialog.waitFor()
  await page.waitForFunction(() => document.activeElement?.type === 'password')
  const next = dialog.getByRole('button', { name: '继续读取' })
  assert.equal(await next.isDisabled(), true)
  assert.equal(await dialog.getByRole('button', { name: '测试连接' }).count(), 0)
  assert.match(await dialog.innerText(), /密码用于当前会话。/)
  await waitForIdle(page)
  await screenshot(page, `connections-password-${scheme}`)
  return { id, dialog, next, catalog, main }
}

async function afterRestart(page, scheme, targets, names) {
  // The saved connection, tested without a password, is refused with the hint to give one.
  let dialog = await openNew(page)
  await dialog.locator('.cd__entry', { hasText: names.KingbaseES }).click()
  await dialog.getByRole('button', { name: '测试连接' }).click()
  assert.match(await resultText(dialog), /数据库登录失败。请为此连接填写数据库密码，并核对用户名。/)
  await waitForIdle(page)
  await screenshot(page, `connections-refused-${scheme}`)
  await dialog.getByRole('button', { name: '关闭连接管理' }).click()
  await dialog.waitFor({ state: 'hidden' })

  for (const target of targets) {
    const prompt = await passwordPrompt(page, scheme, names[target.engine])
    const saved = page.waitForResponse((r) => r.url().endsWith('/api/v1/connections') && r.request().method() === 'POST')
    await prompt.dialog.getByLabel('输入数据库密码').fill(target.password)
    await prompt.next.click()
    const body = JSON.parse((await saved).request().postData())
    assert.equal(body.password, target.password)
    assert.equal(body.database, target.database)
    assert.equal(body.connection.name, names[target.engine], 'the stored record is saved unchanged')
    await prompt.dialog.waitFor({ state: 'hidden' })
    assert.equal(await messageText(page, '已保存连接').count(), 0, 'the prompt closes without a message')
    // The page reads the source again by itself.
    await prompt.main.getByText(/对象\s*\d+ 项/).waitFor()
    assert.equal(await prompt.main.getByRole('button', { name: '填写密码' }).count(), 0)
    const read = await prompt.catalog()
    assert.equal(read.status, 200, JSON.stringify(read.body))
  }
}

async function cleanUp(page, names) {
  for (const name of Object.values(names)) {
    const dialog = await openNew(page)
    await dialog.locator('.cd__entry', { hasText: name }).click()
    await dialog.getByRole('button', { name: '删除', exact: true }).click()
    await warningOf(page, '删除连接？').getByRole('button', { name: '删除连接' }).click()
    await warningOf(page, '删除连接？').waitFor({ state: 'hidden' })
    await dialog.getByRole('button', { name: '关闭连接管理' }).click()
    await dialog.waitFor({ state: 'hidden' })
  }
}

export default async function ({ browser, startServer }) {
  const targets = testDatabases()
  for (const scheme of ['light', 'dark']) {
    const dataDir = mkdtempSync(join(tmpdir(), `velk-connections-${scheme}-`))
    let server = await startServer(['-data-dir', dataDir])
    const { context, page, errors } = await openWorkspace(browser, server.baseURL + '/', { viewport: { width: 1200, height: 760 }, colorScheme: scheme, clipboard: true })
    try {
      const names = await manageConnections(page, scheme, targets)
      await customString(page, scheme, targets[2])

      // Passwords live in the server's memory only: a restart forgets them.
      await server.stop()
      server = await startServer(['-data-dir', dataDir])
      await page.goto(server.baseURL + '/')
      await waitReady(page)
      await afterRestart(page, scheme, targets, names)

      // Narrow windows keep every control reachable.
      await page.setViewportSize({ width: 320, height: 640 })
      const dialog = await openNew(page)
      await dialog.locator('.cd__entry', { hasText: names.OceanBase }).click()
      await waitForIdle(page)
      await screenshot(page, `connections-narrow-${scheme}`)
      await dialog.getByRole('button', { name: '关闭连接管理' }).click()
      await page.setViewportSize({ width: 1200, height: 760 })
      await cleanUp(page, names)
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  }
}
