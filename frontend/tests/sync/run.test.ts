import { describe, expect, it } from 'vitest'
import type { PlanTable, SyncRecord, TableResult, Task } from '@/api/records'
import { preservedUnconfirmed } from '@/pages/sync/plan'
import {
  progressAfter,
  progressPercent,
  receiptName,
  recordLine,
  recordMetrics,
  remainingTables,
  resultRow,
  showsInserts,
  verifiedCount,
  type RunProgress,
} from '@/pages/sync/run'

const result = (table: string, extra: Partial<TableResult> = {}): TableResult => ({
  table,
  status: 'applied',
  message: '',
  inserts: 0,
  updates: 0,
  structure: false,
  ...extra,
})

const record = (extra: Partial<SyncRecord> = {}): SyncRecord => ({
  id: 'abc',
  label: '订单',
  kind: 'data',
  source: 's',
  target: 'dst / app.public',
  createdAt: '2026-01-01T00:00:00Z',
  status: 'success',
  applied: 1,
  skipped: 0,
  rowsInserted: 0,
  rowsUpdated: 0,
  results: [],
  ...extra,
})

const task = (extra: Partial<Task>): Task => ({
  id: 't1',
  kind: 'apply_plan',
  status: 'running',
  phase: '正在应用',
  completed: 0,
  total: 3,
  createdAt: '',
  updatedAt: '',
  version: 1,
  ...extra,
})

describe('run progress', () => {
  const waiting: RunProgress = {
    rows: ['a', 'b', 'c'].map((table) => ({ table, stage: '等待执行', message: '' })),
    current: '',
    completed: 0,
    stopping: false,
  }

  it('moves the current table through its stages and takes the checkpoint results', () => {
    let progress = progressAfter(waiting, task({ current: 'a', phase: '正在应用' }))
    expect(progress.rows.map((row) => row.stage)).toEqual(['正在应用', '等待执行', '等待执行'])
    progress = progressAfter(progress, task({ current: 'a', phase: '读回目标核验' }))
    expect(progress.rows[0].stage).toBe('读回目标核验')
    // The checkpoint after a: its result wins over the phase that names b.
    progress = progressAfter(
      progress,
      task({ current: 'b', phase: '正在应用', completed: 1, status: 'stop_requested', result: { results: [result('a', { message: '完成' })] } }),
    )
    expect(progress.rows).toEqual([
      { table: 'a', stage: '已核验', message: '完成' },
      { table: 'b', stage: '正在应用', message: '' },
      { table: 'c', stage: '等待执行', message: '' },
    ])
    expect(progress).toMatchObject({ current: 'b', completed: 1, stopping: true })
    // Stopped: the server reports the tables it did not start as skipped.
    progress = progressAfter(
      progress,
      task({
        current: '',
        status: 'cancelled',
        completed: 2,
        result: { results: [result('a'), result('b'), result('c', { status: 'skipped', message: '已按请求停止' })] },
      }),
    )
    expect(progress.rows.map((row) => row.stage)).toEqual(['已核验', '已核验', '已跳过'])
    expect(progress.stopping).toBe(true)
    expect(verifiedCount(progress.rows)).toBe(2)
    expect(progressPercent(2, 3)).toBe(67)
    expect(progressPercent(0, 0)).toBe(0)
  })

  it('learns the tables of a run followed from elsewhere from its record and its current table', () => {
    const progress = progressAfter(
      { rows: [], current: '', completed: 0, stopping: false },
      task({ current: 'orders', phase: '正在应用', completed: 2, result: { results: [result('a'), result('b', { status: 'failed', message: '写入失败' })] } }),
    )
    expect(progress.rows).toEqual([
      { table: 'a', stage: '已核验', message: '' },
      { table: 'b', stage: '失败', message: '写入失败' },
      { table: 'orders', stage: '正在应用', message: '' },
    ])
    expect(progressPercent(5, 3)).toBe(100)
  })
})

describe('result view', () => {
  it.each([
    ['an insert', record({ rowsInserted: 2, results: [result('a', { inserts: 2 })] }), true],
    ['nothing preserved', record({ results: [result('a', { updates: 1 })] }), true],
    ['only preserved-field updates', record({ rowsUpdated: 3, results: [result('a', { updates: 3, preservedFields: ['note'] })] }), false],
    [
      'preserved and a plain applied table',
      record({ results: [result('a', { preservedFields: ['note'] }), result('b', { writeMode: 'upsert' })] }),
      true,
    ],
    [
      'preserved and a plain failed table',
      record({ results: [result('a', { preservedFields: ['note'] }), result('b', { status: 'failed' })] }),
      false,
    ],
  ])('shows the insert figure with %s: %s', (_name, shown, expected) => {
    expect(showsInserts(shown)).toBe(expected)
    expect(recordMetrics(shown).some((metric) => metric.label === '新增行')).toBe(expected)
  })

  it('lists the figures of a data record and of a structure record', () => {
    const data = record({ applied: 2, skipped: 1, rowsCleared: 7, rowsInserted: 4, rowsUpdated: 5 })
    expect(recordMetrics(data).map((metric) => `${metric.value} ${metric.label}`)).toEqual([
      '2 已核验表',
      '7 清空行',
      '4 新增行',
      '5 更新行',
      '1 已跳过表',
    ])
    const structure = record({ kind: 'structure', applied: 3, rowsCleared: undefined })
    expect(recordMetrics(structure).map((metric) => metric.label)).toEqual(['已核验表', '已跳过表'])
  })

  it('writes the line with the actor and a verifier who is someone else', () => {
    expect(recordLine(record(), 'D')).toBe('数据同步 · dst / app.public · D')
    expect(recordLine(record({ kind: 'structure', actor: 'li', verifiedBy: 'li' }), 'D')).toBe('结构同步 · dst / app.public · D · 执行人 li')
    expect(recordLine(record({ kind: undefined, actor: 'li', verifiedBy: 'wang' }), 'D')).toBe('同步 · dst / app.public · D · 执行人 li · 核验人 wang')
  })

  it.each([
    [
      'a truncating table',
      result('a', { writeMode: 'truncate-insert', rowsCleared: 9, inserts: 0, updates: 0 }),
      { mode: '清空后插入', cleared: '9', inserts: '0', updates: '—', note: '—' },
    ],
    ['an inserting table', result('b', { writeMode: 'insert', inserts: 3 }), { mode: '插入', cleared: '—', inserts: '3', updates: '—' }],
    [
      'a table keeping its local fields',
      result('c', { writeMode: 'upsert', preservedFields: ['note', 'owner'], unmatchedSourceRows: 2, updates: 4, message: '已写入' }),
      { mode: '仅更新已有记录', inserts: '—', updates: '4', note: '已写入 · 保留目标字段值：note、owner · 跳过 2 条未匹配的来源记录。' },
    ],
    ['a failed table', result('d', { status: 'failed', message: '写入失败', writeMode: 'upsert' }), { status: '失败', failed: true, mode: '更新和插入' }],
  ])('writes the cells of %s', (_name, entry, expected) => {
    expect(resultRow(entry)).toMatchObject(expected)
  })

  it('names the receipt after the record', () => {
    expect(receiptName({ id: 'abc' })).toBe('Velk-同步回执-abc.json')
  })
})

describe('remaining tables', () => {
  it('leaves out only the tables the record wrote in full', () => {
    const last = record({
      results: [
        result('a', { writeMode: 'insert' }),
        result('b', { writeMode: 'truncate-insert' }),
        result('c', { writeMode: 'insert', status: 'failed' }),
        result('d', { writeMode: 'upsert' }),
      ],
    })
    expect(remainingTables(['a', 'b', 'c', 'd', 'e'], last)).toEqual(['c', 'd', 'e'])
    expect(remainingTables(['a', 'b'], null)).toEqual(['a', 'b'])
  })
})

describe('preserved-field comparison', () => {
  const table = (name: string, extra: Partial<PlanTable>): PlanTable => {
    const base = { name, comment: '', kind: 'table' as const, columns: [], indexes: [], rows: null }
    return {
      name,
      source: { ...base, includeStructure: false, includeData: true },
      target: { ...base },
      desired: { ...base },
      structure: [],
      data: [],
      structureIssues: [],
      dataIssues: [],
      requiredStructure: false,
      dataSql: [],
      writeMode: 'upsert',
      ...extra,
    }
  }
  const update = { key: '1', status: 'update' as const, before: {}, after: {} }
  const insert = { key: '2', status: 'insert' as const, after: {} }

  it.each([
    ['confirmed', [table('a', { preservedFields: ['note'], data: [update] })], ''],
    ['no preserved fields', [table('a', { data: [update] })], 'a'],
    ['an insert among the changes', [table('a', { preservedFields: ['note'], data: [update, insert] })], 'a'],
    ['another mode', [table('a', { writeMode: 'insert', preservedFields: ['note'] })], 'a'],
    ['data issues', [table('a', { dataIssues: ['目标表缺少主键'] })], ''],
    ['missing from the result', [table('b', {})], ''],
  ])('refuses a result that does not only update (%s)', (_name, tables, refused) => {
    expect(preservedUnconfirmed(tables as PlanTable[], ['a'])).toBe(refused)
  })
})
