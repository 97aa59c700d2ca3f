import { describe, expect, it } from 'vitest'
import type { Column, DbTable } from '@/api/records'
import {
  cellText,
  clampPaneWidth,
  defaultDraftName,
  draftLabel,
  draftNameError,
  draftObjects,
  draftSignature,
  filterObjects,
  filterRows,
  primaryKeyText,
  progressText,
  resultText,
  startSelection,
  type DraftKind,
  type DraftOrigin,
} from '@/pages/versions/drafts'
import type { NodeKind } from '@/pages/versions/tree'

const origin = (kind: NodeKind, name: string, database = 'shop'): DraftOrigin => ({
  connectionId: 'c',
  database,
  schema: 'public',
  kind,
  name,
})

const table = (name: string, kind: DbTable['kind'] = 'table', comment = '', columns: Column[] = []): DbTable => ({
  name,
  comment,
  kind,
  columns,
  indexes: [],
  rows: null,
})

const scope = [table('orders', 'table', '订单'), table('items'), table('order_totals', 'view', '汇总')]

describe('draft labels and names', () => {
  it('numbers a label while it is taken', () => {
    const first = draftLabel('structure', 'orders', [])
    const second = draftLabel('structure', 'orders', [first])
    const third = draftLabel('structure', 'orders', [first, second])
    expect([first, second, third]).toEqual(['离线结构包 · orders', '离线结构包 · orders (2)', '离线结构包 · orders (3)'])
    expect(draftLabel('data', 'orders', [first])).toBe('离线数据包 · orders')
  })

  const day = new Date(2026, 0, 5)
  it.each([
    ['structure', origin('table', 'orders'), 'orders-结构-2026-01-05'],
    ['structure', origin('view', 'a<b>:"c"'), 'a-b---c--结构-2026-01-05'],
    ['data', origin('schema', 'public'), 'shop-数据-2026-01-05'],
    ['data', origin('tables', '表', 'x/y\\z|w?*'), 'x-y-z-w---数据-2026-01-05'],
  ] as [DraftKind, DraftOrigin, string][])('a %s draft of %j is named %s', (kind, from, expected) => {
    expect(defaultDraftName(kind, from, day)).toBe(expected)
  })

  it.each([
    ['', '请输入版本名称。'],
    ['   ', '请输入版本名称。'],
    ['v1.', '版本名称包含文件名不支持的字符。'],
    ['a/b', '版本名称包含文件名不支持的字符。'],
    ['a*b', '版本名称包含文件名不支持的字符。'],
    ['release "2"', '版本名称包含文件名不支持的字符。'],
    [' v1.0 ', ''],
    ['订单-结构-2026-01-05', ''],
  ])('the name %j gives %j', (name, expected) => {
    expect(draftNameError(name)).toBe(expected)
  })
})

describe('draft objects', () => {
  it.each([
    ['structure', origin('table', 'orders'), ['orders'], ['orders']],
    ['data', origin('table', 'orders'), ['orders'], ['orders']],
    ['structure', origin('view', 'order_totals'), ['order_totals'], ['order_totals']],
    ['structure', origin('schema', 'public'), ['orders', 'items', 'order_totals'], ['orders', 'items', 'order_totals']],
    ['structure', origin('tables', '表'), ['orders', 'items'], ['orders', 'items']],
    ['structure', origin('views', '视图'), ['order_totals'], ['order_totals']],
    ['data', origin('database', 'shop'), ['orders', 'items'], []],
    ['data', origin('tables', '表'), ['orders', 'items'], []],
  ] as [DraftKind, DraftOrigin, string[], string[]][])('a %s draft of %j offers %j and starts with %j', (kind, from, offered, selected) => {
    const objects = draftObjects(kind, from, scope)
    expect(objects.map((t) => t.name)).toEqual(offered)
    expect(startSelection(kind, from, objects)).toEqual(selected)
  })

  it('filters by name or comment without regard to case', () => {
    expect(filterObjects(scope, ' ORDER').map((t) => t.name)).toEqual(['orders', 'order_totals'])
    expect(filterObjects(scope, '汇总').map((t) => t.name)).toEqual(['order_totals'])
    expect(filterObjects(scope, '').length).toBe(3)
  })

  it.each([
    [[], '—'],
    [[{ name: 'a', type: 'int', nullable: true }], '无主键'],
    [
      [
        { name: 'a', type: 'int', nullable: false, primaryKey: true },
        { name: 'b', type: 'int', nullable: true },
        { name: 'c', type: 'int', nullable: false, primaryKey: true },
      ],
      'a, c',
    ],
  ] as [Column[], string][])('the key columns %j read %s', (columns, expected) => {
    expect(primaryKeyText(table('t', 'table', '', columns))).toBe(expected)
  })

  it('signs name, description, schema and the selection in any order', () => {
    expect(draftSignature('n', 'd', 's', ['b', 'a'])).toBe(draftSignature('n', 'd', 's', ['a', 'b']))
    expect(draftSignature('n', 'd', 's', ['a'])).not.toBe(draftSignature('n', 'd', 's', ['a', 'b']))
    expect(draftSignature('n', 'd', 's', [])).not.toBe(draftSignature('n', 'd', 't', []))
    expect(draftSignature('n', '', 's', [])).not.toBe(draftSignature('n ', '', 's', []))
  })
})

describe('export texts', () => {
  it.each([
    [{ phase: '读取来源目录', current: '', completed: 0, total: 0 }, '读取来源目录'],
    [{ phase: '读取表', current: 'orders', completed: 2, total: 5 }, '读取表 · orders · 2/5'],
    [{ phase: '', current: undefined, completed: 1, total: 1 }, '1/1'],
  ])('progress %j reads %s', (task, expected) => {
    expect(progressText(task)).toBe(expected)
  })

  it('counts rows for data packages only', () => {
    const result = { artifactId: 'a', name: 'x.velk', tableCount: 2, rowCount: 30 }
    expect(resultText('structure', 'x.velk', result)).toBe('已生成 x.velk · 2 项')
    expect(resultText('data', 'x (1).velk', result)).toBe('已生成 x (1).velk · 2 项 · 30 行')
  })
})

describe('data page', () => {
  const rows = [
    { id: 1, name: 'Alice', note: null },
    { id: 2, name: 'BOB', tags: ['x', 'y'] },
    { id: 13, name: 'carol' },
  ]

  it.each([
    ['', [1, 2, 13]],
    [' bob ', [2]],
    ['NULL', [1]],
    ['1', [1, 13]],
    ['"y"', [2]],
    ['nobody', []],
  ])('the filter %j keeps rows %j', (filter, ids) => {
    expect(filterRows(rows, filter).map((r) => r.id)).toEqual(ids)
  })

  it.each([
    ['note', 0, 'NULL'],
    ['note', 1, '—'],
    ['tags', 1, '["x","y"]'],
    ['id', 2, '13'],
    ['name', 0, 'Alice'],
  ])('cell %s of row %i shows %s', (column, row, expected) => {
    expect(cellText(rows[row]!, column)).toBe(expected)
  })

  it.each([
    [247, 1280, 247],
    [100, 1280, 142],
    [600, 1280, 440],
    [400, 600, 330],
    [300, 200, 142],
  ])('a pane of %i on a page of %i is %i wide', (width, page, expected) => {
    expect(clampPaneWidth(width, page)).toBe(expected)
  })
})
