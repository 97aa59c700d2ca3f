import { describe, expect, it } from 'vitest'
import type { Connection, DbDatabase, DbTable, Engine } from '@/api/records'
import {
  ancestorIds,
  buildTree,
  canExpand,
  indexTree,
  nodePath,
  overviewItems,
  searchTree,
  visibleRows,
  type TreeNode,
} from '@/pages/versions/tree'

const connection = (id: string, name: string, engine: Engine): Connection => ({
  id,
  name,
  engine,
  host: 'h',
  port: 1,
  username: 'u',
  databases: ['fallback'],
  version: '',
  mode: '',
})

const table = (name: string, kind: DbTable['kind'] = 'table', comment = ''): DbTable => ({ name, comment, kind, columns: [], indexes: [], rows: null })

const ocean = connection('c1', 'ocean', 'OceanBase')
const gauss = connection('c2', 'gauss', 'openGauss')

const catalogs: Record<string, DbDatabase[]> = {
  c1: [
    {
      name: 'app',
      schemas: [{ name: 'app', tables: [table('orders', 'table', '订单'), table('order_view', 'view')] }],
    },
  ],
  c2: [
    {
      name: 'shop',
      schemas: [
        { name: 'public', tables: [table('customers'), table('items')] },
        { name: 'audit', tables: [table('audit_log_view', 'view')] },
        { name: 'empty', tables: [] },
      ],
    },
    { name: 'other', schemas: null },
  ],
}

const roots = () => buildTree([ocean, gauss], (id) => catalogs[id] ?? [])

/** A tree as "label(child, child)" text, for comparing shapes at a glance. */
function shape(nodes: TreeNode[]): string {
  return nodes.map((n) => (n.children.length > 0 ? `${n.label}(${shape(n.children)})` : n.label)).join(', ')
}

describe('object tree', () => {
  it('leaves out the OceanBase schema named like its database and groups only what exists', () => {
    expect(shape(roots())).toBe(
      'ocean(app(表(orders), 视图(order_view))), ' +
        'gauss(shop(public(表(customers, items)), audit(视图(audit_log_view)), empty), other)',
    )
  })

  it('names nodes by kind and path', () => {
    const index = indexTree(roots())
    const ids = [...index.keys()]
    expect(ids).toContain('["connection","c1"]')
    expect(ids).toContain('["tables","c1","app","app"]')
    expect(ids).toContain('["table","c1","app","app","orders"]')
    expect(ids).toContain('["schema","c2","shop","audit"]')
    expect(ids).toContain('["view","c2","shop","audit","audit_log_view"]')
    expect(ancestorIds(index, '["table","c1","app","app","orders"]')).toEqual([
      '["connection","c1"]',
      '["database","c1","app"]',
      '["tables","c1","app","app"]',
    ])
  })

  it('shows the path with the OceanBase schema left out', () => {
    const index = indexTree(roots())
    const path = (id: string) => nodePath(index.get(id)!.node)
    expect(path('["table","c1","app","app","orders"]')).toEqual(['ocean', 'app', 'orders'])
    expect(path('["views","c2","shop","audit"]')).toEqual(['gauss', 'shop', 'audit', '视图'])
    expect(path('["schema","c2","shop","public"]')).toEqual(['gauss', 'shop', 'public'])
    expect(path('["connection","c2"]')).toEqual(['gauss'])
  })

  it.each([
    ['', 'ocean(app(表(orders), 视图(order_view))), gauss(shop(public(表(customers, items)), audit(视图(audit_log_view)), empty), other)'],
    ['  ORDER ', 'ocean(app(表(orders), 视图(order_view)))'],
    ['订单', 'ocean(app(表(orders)))'],
    ['opengauss', 'gauss(shop(public(表(customers, items)), audit(视图(audit_log_view)), empty), other)'],
    ['public', 'gauss(shop(public(表(customers, items))))'],
    ['视图', 'ocean(app(视图(order_view))), gauss(shop(audit(视图(audit_log_view))))'],
    ['nothing-like-this', ''],
  ])('search %j keeps %s', (text, expected) => {
    expect(shape(searchTree(roots(), text))).toBe(expected)
  })

  it('shows every kept node expanded while searching, only the expanded ones otherwise', () => {
    const kept = searchTree(roots(), 'items')
    expect(visibleRows(kept, new Set(), true).map((r) => r.node.label)).toEqual(['gauss', 'shop', 'public', '表', 'items'])
    const all = roots()
    const expanded = new Set(['["connection","c2"]'])
    expect(visibleRows(all, expanded, false).map((r) => `${r.level}:${r.node.label}`)).toEqual([
      '0:ocean',
      '0:gauss',
      '1:shop',
      '1:other',
    ])
  })

  it.each([
    ['["connection","c1"]', false, true],
    ['["database","c2","other"]', false, true],
    ['["database","c2","other"]', true, false],
    ['["schema","c2","shop","empty"]', false, true],
    ['["schema","c2","shop","empty"]', true, false],
    ['["tables","c2","shop","public"]', true, true],
    ['["table","c2","shop","public","items"]', false, false],
  ])('%s (loaded %s) can be expanded: %s', (id, loaded, expected) => {
    expect(canExpand(indexTree(roots()).get(id)!.node, loaded)).toBe(expected)
  })

  it.each([
    ['["connection","c2"]', ['shop', 'other']],
    ['["database","c2","shop"]', ['customers', 'items', 'audit_log_view']],
    ['["schema","c2","shop","public"]', ['customers', 'items']],
    ['["views","c2","shop","audit"]', ['audit_log_view']],
    ['["tables","c1","app","app"]', ['orders']],
    ['["database","c1","app"]', ['orders', 'order_view']],
    ['["database","c2","other"]', []],
  ])('the overview of %s lists %j', (id, labels) => {
    const tree = roots()
    expect(overviewItems(tree, indexTree(tree).get(id)!.node).map((n) => n.label)).toEqual(labels)
  })
})
