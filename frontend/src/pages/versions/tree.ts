// The object tree of the versions page: saved connections with their
// databases, schemas, tables and views, as far as their catalogs were read.
import type { Connection, DbDatabase, DbTable } from '@/api/records'
import type { IconName } from '@/icons'

export type NodeKind = 'connection' | 'database' | 'schema' | 'tables' | 'views' | 'table' | 'view'

export interface TreeNode {
  /** The JSON array text of the kind and the path. */
  id: string
  kind: NodeKind
  label: string
  connection: Connection
  database?: string
  schema?: string
  /** The catalog entry of a table or view node. */
  table?: DbTable
  children: TreeNode[]
}

export const kindLabels: Record<NodeKind, string> = {
  connection: '连接',
  database: '数据库',
  schema: 'Schema',
  tables: '表',
  table: '表',
  views: '视图',
  view: '视图',
}

export const kindIcons: Record<NodeKind, IconName> = {
  connection: 'database',
  database: 'disk-drive',
  schema: 'folder',
  tables: 'table',
  table: 'table',
  views: 'view',
  view: 'view',
}

export const isGroup = (kind: NodeKind): boolean => kind === 'tables' || kind === 'views'
export const isObject = (kind: NodeKind): boolean => kind === 'table' || kind === 'view'

/** The connection id a node identifier belongs to. */
export function nodeConnectionId(id: string): string {
  try {
    const parsed: unknown = JSON.parse(id)
    return Array.isArray(parsed) && typeof parsed[1] === 'string' ? parsed[1] : ''
  } catch {
    return ''
  }
}

const nodeId = (...parts: string[]) => JSON.stringify(parts)

/** OceanBase has one schema per database, named like it: the tree leaves that level out. */
export const hidesSchema = (connection: Connection, database: string, schema: string | undefined): boolean =>
  connection.engine === 'OceanBase' && schema === database

function objectNodes(connection: Connection, database: string, schema: string, tables: DbTable[]): TreeNode[] {
  const groups: TreeNode[] = []
  const make = (table: DbTable, kind: 'table' | 'view'): TreeNode => ({
    id: nodeId(kind, connection.id, database, schema, table.name),
    kind,
    label: table.name,
    connection,
    database,
    schema,
    table,
    children: [],
  })
  const plain = tables.filter((t) => t.kind !== 'view').map((t) => make(t, 'table'))
  const views = tables.filter((t) => t.kind === 'view').map((t) => make(t, 'view'))
  for (const [kind, members] of [['tables', plain], ['views', views]] as const) {
    if (members.length === 0) continue
    groups.push({
      id: nodeId(kind, connection.id, database, schema),
      kind,
      label: kindLabels[kind],
      connection,
      database,
      schema,
      children: members,
    })
  }
  return groups
}

function databaseNode(connection: Connection, database: DbDatabase): TreeNode {
  const children: TreeNode[] = []
  for (const schema of database.schemas ?? []) {
    const groups = objectNodes(connection, database.name, schema.name, schema.tables ?? [])
    if (hidesSchema(connection, database.name, schema.name)) {
      children.push(...groups)
      continue
    }
    children.push({
      id: nodeId('schema', connection.id, database.name, schema.name),
      kind: 'schema',
      label: schema.name,
      connection,
      database: database.name,
      schema: schema.name,
      children: groups,
    })
  }
  return {
    id: nodeId('database', connection.id, database.name),
    kind: 'database',
    label: database.name,
    connection,
    database: database.name,
    children,
  }
}

/** The whole tree, one root per saved connection in the store's order. */
export function buildTree(connections: Connection[], catalog: (connectionId: string) => DbDatabase[]): TreeNode[] {
  return connections.map((connection) => ({
    id: nodeId('connection', connection.id),
    kind: 'connection',
    label: connection.name,
    connection,
    children: catalog(connection.id).map((database) => databaseNode(connection, database)),
  }))
}

/** Every node by identifier, with its parent. */
export function indexTree(roots: TreeNode[]): Map<string, { node: TreeNode; parent?: TreeNode }> {
  const index = new Map<string, { node: TreeNode; parent?: TreeNode }>()
  const walk = (node: TreeNode, parent?: TreeNode) => {
    index.set(node.id, { node, parent })
    for (const child of node.children) walk(child, node)
  }
  for (const root of roots) walk(root)
  return index
}

/** The identifiers of a node's ancestors, the root first. */
export function ancestorIds(index: ReturnType<typeof indexTree>, id: string): string[] {
  const ids: string[] = []
  for (let parent = index.get(id)?.parent; parent; parent = index.get(parent.id)?.parent) ids.unshift(parent.id)
  return ids
}

const normalized = (text: string) => text.trim().toLowerCase()

function matches(node: TreeNode, query: string): boolean {
  if (node.label.toLowerCase().includes(query)) return true
  if (node.table?.comment && node.table.comment.toLowerCase().includes(query)) return true
  return node.kind === 'connection' && node.connection.engine.toLowerCase().includes(query)
}

/**
 * The nodes a search keeps: a matching node with all its children, another
 * one only with its matching descendants. An empty search keeps everything.
 */
export function searchTree(roots: TreeNode[], text: string): TreeNode[] {
  const query = normalized(text)
  if (query === '') return roots
  const keep = (node: TreeNode): TreeNode | null => {
    if (matches(node, query)) return node
    const children = node.children.map(keep).filter((child): child is TreeNode => child !== null)
    return children.length > 0 ? { ...node, children } : null
  }
  return roots.map(keep).filter((node): node is TreeNode => node !== null)
}

/** A row of the flattened, visible tree. */
export interface TreeRow {
  node: TreeNode
  level: number
  expanded: boolean
}

/** The visible rows; while searching every kept node is shown expanded. */
export function visibleRows(roots: TreeNode[], expanded: ReadonlySet<string>, searching: boolean): TreeRow[] {
  const rows: TreeRow[] = []
  const walk = (node: TreeNode, level: number) => {
    const open = searching || expanded.has(node.id)
    rows.push({ node, level, expanded: open })
    if (open) for (const child of node.children) walk(child, level + 1)
  }
  for (const root of roots) walk(root, 0)
  return rows
}

/** A node can be expanded when it has children or may get some by loading. */
export function canExpand(node: TreeNode, loaded: boolean): boolean {
  if (node.children.length > 0) return true
  return (node.kind === 'connection' || node.kind === 'database' || node.kind === 'schema') && !loaded
}

/** The path of a node: connection, database, schema (unless hidden) and the object or group. */
export function nodePath(node: TreeNode): string[] {
  const path = [node.connection.name]
  if (node.database !== undefined) path.push(node.database)
  if (node.schema !== undefined && !hidesSchema(node.connection, node.database ?? '', node.schema)) path.push(node.schema)
  if (isObject(node.kind) || isGroup(node.kind)) path.push(node.label)
  return path
}

/**
 * What the overview of a node lists: the databases of a connection, else every
 * table and view of the same connection and database (and schema, when the
 * node has one), narrowed to the group's kind for a group.
 */
export function overviewItems(roots: TreeNode[], node: TreeNode): TreeNode[] {
  const root = roots.find((r) => r.connection.id === node.connection.id)
  if (!root) return []
  if (node.kind === 'connection') return root.children
  const items: TreeNode[] = []
  const walk = (current: TreeNode) => {
    if (isObject(current.kind)) {
      if (current.database !== node.database) return
      if (node.schema !== undefined && current.schema !== node.schema) return
      if (node.kind === 'tables' && current.kind !== 'table') return
      if (node.kind === 'views' && current.kind !== 'view') return
      items.push(current)
      return
    }
    for (const child of current.children) walk(child)
  }
  walk(root)
  return items
}

/** Connection nodes and every node with a database have a menu. */
export const hasMenu = (node: TreeNode): boolean => node.kind === 'connection' || node.database !== undefined
