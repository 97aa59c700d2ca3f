// The test databases as the sync browser tests use them: MariaDB stands in
// for OceanBase and PostgreSQL for KingbaseES, whose catalog queries it
// answers (the openGauss ones read columns that only openGauss has). Tables
// are set up and read back with the databases' own command-line clients.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { waitUntil } from './support.mjs'

export function liveDatabases() {
  const env = process.env
  const needed = ['VELK_TEST_HOST', 'VELK_TEST_MARIADB_PLAIN_PORT', 'VELK_TEST_PG_PLAIN_PORT', 'VELK_TEST_PG_SCRAM_USER']
  const missing = needed.filter((name) => !env[name])
  if (missing.length > 0) throw new Error(`the test databases are not running (missing ${missing.join(', ')})`)
  return {
    ocean: {
      engine: 'OceanBase',
      host: env.VELK_TEST_HOST,
      port: Number(env.VELK_TEST_MARIADB_PLAIN_PORT),
      username: env.VELK_TEST_MARIADB_USER,
      password: env.VELK_TEST_MARIADB_PASSWORD,
      mode: 'MySQL 兼容',
    },
    kingbase: {
      engine: 'KingbaseES',
      host: env.VELK_TEST_HOST,
      port: Number(env.VELK_TEST_PG_PLAIN_PORT),
      username: env.VELK_TEST_PG_SCRAM_USER,
      password: env.VELK_TEST_PG_SCRAM_PASSWORD,
      database: env.VELK_TEST_PG_DATABASE,
      mode: 'PG 模式',
    },
  }
}

/** Runs SQL on the MariaDB test server; the answer is tab-separated rows. */
export function mariadb(server, sql) {
  return execFileSync(
    'mariadb',
    ['--no-defaults', '--default-character-set=utf8mb4', '--skip-ssl', '-h', server.host, '-P', String(server.port), '-u', server.username, '-N', '-B', '-e', sql],
    { env: { ...process.env, MYSQL_PWD: server.password }, encoding: 'utf8' },
  )
}

/** Runs SQL on the PostgreSQL test server's database; the answer is "|"-separated rows. */
export function psql(server, sql) {
  return execFileSync(
    'psql',
    ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-At', '-h', server.host, '-p', String(server.port), '-U', server.username, '-d', server.database, '-c', sql],
    { env: { ...process.env, PGPASSWORD: server.password, PGCLIENTENCODING: 'UTF8', PGOPTIONS: '-c client_min_messages=warning' }, encoding: 'utf8' },
  )
}

/** A same-origin call of the page, with the session it holds. */
export async function api(page, method, path, body) {
  return page.evaluate(async ({ method, path, body }) => {
    const init = { method, headers: {} }
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json'
      init.body = JSON.stringify(body)
    }
    const response = await fetch('/api/v1/' + path, init)
    const text = await response.text()
    let parsed = text
    try {
      parsed = JSON.parse(text)
    } catch {
      // not JSON
    }
    return { status: response.status, body: parsed }
  }, { method, path, body })
}

/**
 * Saves a connection record with its password; answers the saved record.
 * `databases` are the ones it lists besides its default (MySQL-side
 * connections list only those).
 */
export async function saveConnection(page, name, server, database, databases = []) {
  const { password, database: _, ...rest } = server
  const connection = { id: '', databases, version: '', defaultDatabase: database, name, ...rest }
  const answer = await api(page, 'POST', 'connections', { connection, password, database })
  assert.equal(answer.status, 200, JSON.stringify(answer.body))
  return answer.body
}

/** Submits a task and polls it to its end. */
export async function runTask(page, request) {
  const submitted = await api(page, 'POST', 'tasks', { requestId: `browser-${Date.now()}-${Math.random()}`, ...request })
  assert.equal(submitted.status, 202, JSON.stringify(submitted.body))
  return waitUntil(
    async () => {
      const task = await api(page, 'GET', `tasks/${submitted.body.id}`)
      return !['queued', 'running', 'stop_requested'].includes(task.body.status) && task.body
    },
    { timeout: 30_000, what: `the end of task ${request.kind}` },
  )
}

/** Waits until the button named `name` inside `root` can be pressed. */
export async function enabled(root, name) {
  const button = root.getByRole('button', { name, exact: true })
  await button.waitFor()
  // The assertion below names the button when it never comes free.
  await root.getByRole('button', { name, exact: true, disabled: false }).waitFor({ timeout: 10_000 }).catch(() => {})
  assert.equal(await button.isDisabled(), false, `${name} stays disabled`)
  return button
}

/** Milliseconds from a click until `done` holds in the page. */
export async function answered(page, click, done, arg) {
  const started = Date.now()
  await click()
  await page.waitForFunction(done, arg, { timeout: 10_000, polling: 'raf' })
  return Date.now() - started
}
