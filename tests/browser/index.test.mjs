import assert from 'node:assert/strict'

// The index page comes from the executable itself, which marks it as served by
// the backend before the web client starts.
export default async function ({ browser, baseURL, startServer }) {
  const page = await browser.newPage()
  try {
    const response = await page.goto(baseURL + '/')
    assert.ok(response, 'no answer for /')
    assert.equal(response.status(), 200)
    assert.equal(await page.evaluate(() => window.__VELK_BACKEND__ === true), true,
      'window.__VELK_BACKEND__ is not true on the index page')

    // Local mode: no account login, and the injection sits in the head,
    // ahead of the client's own scripts.
    assert.equal(await page.evaluate(() => window.__VELK_ACCOUNT_LOGIN__), undefined)
    assert.equal(response.headers()['cache-control'], 'no-store')
    const html = await response.text()
    const injected = html.indexOf('<script>window.__VELK_BACKEND__=true</script></head>')
    assert.ok(injected > 0, 'the globals are injected right before </head>')
    assert.equal(html.indexOf('</head>'), injected + '<script>window.__VELK_BACKEND__=true</script>'.length)

    const same = await page.goto(baseURL + '/index.html')
    assert.equal(same.status(), 200)
    assert.equal(await same.text(), html)

    // The page's own calls pass the origin gate and see the local administrator.
    const answers = await page.evaluate(async () => {
      const health = await fetch('/api/v1/health').then((r) => r.json())
      const view = await fetch('/api/v1/workspace').then((r) => r.json())
      const missing = await fetch('/api/v1/no-such-route').then(async (r) => ({ status: r.status, body: await r.json() }))
      return { health, view, missing }
    })
    assert.deepEqual(answers.health, { status: 'ready', version: '1.0.5' })
    assert.deepEqual(answers.view.identity, { username: '', role: 'admin' })
    assert.deepEqual(answers.view.connections, [])
    assert.deepEqual(answers.view.history, [])
    assert.ok(Array.isArray(answers.view.ruleSets))
    assert.deepEqual(answers.missing, {
      status: 404,
      body: { code: 'NOT_FOUND', message: '找不到此接口。', retryable: false },
    })
  } finally {
    await page.close()
  }

  // A normal stop with a tab open ends at once and with status 0.
  const server = await startServer()
  const tab = await browser.newPage()
  try {
    await tab.goto(server.baseURL + '/')
    const began = Date.now()
    await server.stop()
    assert.equal(server.process.exitCode, 0, `exit ${server.process.exitCode}; stderr: ${server.stderr()}`)
    assert.ok(Date.now() - began < 3000, `the stop took ${Date.now() - began} ms`)
  } finally {
    await tab.close()
  }
}
