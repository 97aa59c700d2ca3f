// The two sides of a learning task: a connection, database and schema each
// when learning online, a structure package each when learning offline, and
// the reading of a side's sample from either.
import { computed, reactive, toRaw, type Ref } from 'vue'
import { ClientError, errorMessage } from '@/api/client'
import { postSavedConnectionTest } from '@/api/endpoints'
import type { DbTable, Snapshot } from '@/api/records'
import { packageHas, readPackageFile } from '@/files/package-reader'
import { workspaceStore } from '@/store/workspace'
import { sampleLabel, type LearningSample } from './learning'

export type Side = 'source' | 'target'
export const learningSides: readonly Side[] = ['source', 'target']
export const sideNames: Record<Side, string> = { source: '来源结构', target: '目标结构' }

export interface SideState {
  connectionId: string
  database: string
  schema: string
  catalogLoading: boolean
  catalogError: string
  completed: number
  total: number
  readingTables: boolean
  counter: number
  packageName: string
  packageSample?: LearningSample & { created: string; database: string }
  packageReading: boolean
  packageError: string
}

const blankSide = (): SideState => ({
  connectionId: '',
  database: '',
  schema: '',
  catalogLoading: false,
  catalogError: '',
  completed: 0,
  total: 0,
  readingTables: false,
  counter: 0,
  packageName: '',
  packageSample: undefined,
  packageReading: false,
  packageError: '',
})

/**
 * The sides, preselected with the first connection of each engine. A choice by
 * the user marks `touched`.
 */
export function useLearningSides(engines: Record<Side, string>, touched: Ref<boolean>) {
  const store = workspaceStore
  const sides = reactive<Record<Side, SideState>>({ source: blankSide(), target: blankSide() })

  const connectionOptions = computed(() =>
    store.state.connections.map((c) => ({ label: `${c.name} · ${c.engine}`, value: c.id })),
  )
  const databaseOptions = (side: Side) =>
    store.catalog(sides[side].connectionId).map((d) => ({ label: d.name, value: d.name }))
  function schemasOf(side: Side) {
    const s = sides[side]
    return store.catalog(s.connectionId).find((d) => d.name === s.database)?.schemas ?? []
  }
  const schemaOptions = (side: Side) => schemasOf(side).map((s) => ({ label: s.name === '' ? '默认 Schema' : s.name, value: s.name }))

  async function readCatalog(side: Side) {
    const s = sides[side]
    const mine = ++s.counter
    s.catalogLoading = true
    s.catalogError = ''
    try {
      await store.hydrateCatalog(s.connectionId, s.database)
      if (mine !== s.counter) return
      const names = schemasOf(side).map((x) => x.name)
      if (!names.includes(s.schema)) s.schema = names[0] ?? ''
    } catch (failure) {
      if (mine === s.counter) s.catalogError = errorMessage(failure, '无法读取数据库目录。')
    } finally {
      if (mine === s.counter) s.catalogLoading = false
    }
  }

  function chooseDatabase(side: Side, database: string, byUser = true) {
    const s = sides[side]
    if (byUser) touched.value = true
    s.database = database
    s.schema = schemasOf(side)[0]?.name ?? ''
    void readCatalog(side)
  }

  function chooseConnection(side: Side, connectionId: string, byUser = true) {
    const s = sides[side]
    if (byUser) touched.value = true
    s.connectionId = connectionId
    const first = store.catalog(connectionId)[0]?.name ?? ''
    s.database = ''
    s.schema = ''
    if (first !== '') chooseDatabase(side, first, byUser)
  }

  function chooseSchema(side: Side, schema: string) {
    touched.value = true
    sides[side].schema = schema
  }

  for (const side of learningSides) {
    const preselected = store.state.connections.find((c) => c.engine === engines[side])
    if (preselected) chooseConnection(side, preselected.id, false)
  }

  async function choosePackage(side: Side, event: Event) {
    const input = event.target as HTMLInputElement
    const file = input.files?.[0]
    input.value = ''
    if (!file) return
    const s = sides[side]
    const mine = ++s.counter
    s.packageSample = undefined
    s.packageName = ''
    s.packageError = ''
    s.packageReading = true
    try {
      const snapshot: Snapshot = await readPackageFile(file)
      if (mine !== s.counter) return
      const tables = (snapshot.tables ?? []).filter((t) => t.kind === 'table' && t.includeStructure)
      if (!packageHas(snapshot, 'structure') || tables.length === 0) throw new ClientError('请选择包含表结构的版本包。')
      s.packageName = snapshot.name
      s.packageSample = {
        engine: snapshot.engine,
        version: snapshot.sourceVersion ?? '',
        mode: snapshot.sourceMode ?? '',
        label: sampleLabel(snapshot.name, snapshot.database, snapshot.schema),
        tables: tables.map(({ rows: _rows, includeStructure: _s, includeData: _d, rowCount: _c, ...table }) => ({ ...table, rows: null }) as DbTable),
        created: snapshot.createdAt,
        database: snapshot.database,
      }
    } catch (failure) {
      if (mine === s.counter) s.packageError = errorMessage(failure, '无法读取版本包。')
    } finally {
      if (mine === s.counter) s.packageReading = false
    }
  }

  const reading = computed(() => learningSides.some((side) => sides[side].packageReading || sides[side].catalogLoading))

  /** Reads a side's tables from its connection; `current` turns false once the reading is superseded. */
  async function readLiveSample(side: Side, current: () => boolean, signal: AbortSignal): Promise<LearningSample> {
    const s = sides[side]
    const connection = store.state.connections.find((c) => c.id === s.connectionId)
    if (!connection) throw new ClientError(`${sideNames[side]}连接已不可用，请重新选择。`)
    const record = toRaw(connection)
    // A failed test ends the reading at once, without waiting for the catalog.
    const [test] = await Promise.all([
      postSavedConnectionTest(record, s.database, signal).then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error))),
      store.hydrateCatalog(s.connectionId, s.database, s.schema),
    ])
    const wanted = store.tables(s.connectionId, s.database, s.schema).filter((t) => t.kind === 'table')
    s.completed = 0
    s.total = wanted.length
    s.readingTables = true
    const tables: DbTable[] = new Array(wanted.length)
    let next = 0
    const scope = { connectionId: s.connectionId, database: s.database, schema: s.schema }
    async function worker() {
      while (next < wanted.length && current()) {
        const index = next++
        try {
          tables[index] = await store.hydrateTable(scope, wanted[index].name)
        } catch (failure) {
          throw new ClientError(`${sideNames[side]} ${wanted[index].name}：${errorMessage(failure, '无法读取表结构。')}`)
        }
        s.completed++
      }
    }
    try {
      await Promise.all([worker(), worker(), worker()])
    } finally {
      s.readingTables = false
    }
    return {
      engine: connection.engine,
      version: test.version || connection.version,
      mode: test.mode || connection.mode,
      label: sampleLabel(connection.name, s.database, s.schema),
      tables,
    }
  }

  function packageSampleOf(side: Side): LearningSample | undefined {
    const sample = sides[side].packageSample
    if (!sample) return undefined
    const { created: _c, database: _d, ...rest } = sample
    return rest
  }

  /** Lets no reading under way write to a side any more. */
  function dropReadings() {
    sides.source.counter++
    sides.target.counter++
  }

  return {
    sides,
    connectionOptions,
    databaseOptions,
    schemaOptions,
    schemasOf,
    readCatalog,
    chooseConnection,
    chooseDatabase,
    chooseSchema,
    choosePackage,
    reading,
    readLiveSample,
    packageSampleOf,
    dropReadings,
  }
}
