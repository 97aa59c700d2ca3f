import { computed, ref, watch } from 'vue'
import { errorMessage, isApiError } from '@/api/client'
import type { Connection, Scope } from '@/api/records'
import { useLoading } from '@/composables/use-loading'
import { workspaceStore as store } from '@/store/workspace'
import { defaultDatabase, defaultSchema, emptyScope, schemaKnown, scopeText } from '../setup'

export type Side = 'source' | 'target'

export interface ReadError {
  message: string
  needsPassword: boolean
}

export const connectionOf = (id: string): Connection | undefined => store.state.connections.find((entry) => entry.id === id)

/** Place of a scope without a connection name: "app.public". */
export const placeOf = (scope: Scope): string => scopeText('', scope.database, scope.schema).slice(3)

/**
 * One side of a sync: its chosen scope and the reading of its catalog.
 * `readable` says whether the side reads the server (an offline source does not).
 */
export function useScopeSide(readable: () => boolean) {
  const scope = ref<Scope>(emptyScope())
  const error = ref<ReadError | null>(null)
  const reading = useLoading()
  const connection = computed(() => connectionOf(scope.value.connectionId))

  const databaseOptions = computed(() => {
    const id = scope.value.connectionId
    if (!id) return []
    return store.catalog(id).map((database) => ({ label: database.name, value: database.name }))
  })
  const schemaOptions = computed(() => {
    const { connectionId, database } = scope.value
    if (!connectionId) return []
    const found = store.catalog(connectionId).find((entry) => entry.name === database)
    return (found?.schemas ?? []).map((schema) => ({ label: schema.name, value: schema.name }))
  })
  const tables = computed(() => store.tables(scope.value.connectionId, scope.value.database, scope.value.schema))
  const known = computed(() => schemaKnown(store.catalog(scope.value.connectionId), scope.value))
  const text = computed(() => scopeText(connection.value?.name ?? '', scope.value.database, scope.value.schema))

  /** Reads the scope's catalog; a newer read supersedes an older one. */
  async function read(withList: boolean): Promise<void> {
    const current = scope.value
    const id = current.connectionId
    if (!id) return
    const load = reading.begin()
    error.value = null
    try {
      if (withList && store.catalog(id).length === 0) await store.hydrateCatalog(id)
      const database = current.database || store.catalog(id)[0]?.name || ''
      if (database === '') return
      await store.hydrateCatalog(id, database, current.schema || undefined)
      let schema = current.schema
      if (schema === '') {
        schema = defaultSchema(store.catalog(id), database)
        if (schema !== '') await store.hydrateCatalog(id, database, schema)
      }
      if (load.current()) {
        current.database = database
        current.schema = schema
      }
    } catch (caught) {
      if (load.current()) {
        error.value = {
          message: errorMessage(caught, '无法读取数据库对象。'),
          needsPassword: isApiError(caught) && caught.code === 'DB_AUTH_FAILED',
        }
      }
    } finally {
      load.end()
    }
  }

  function chooseConnection(id: string): void {
    const current = scope.value
    current.connectionId = id
    const catalog = store.catalog(id)
    current.database = defaultDatabase(catalog, current.database, connectionOf(id))
    current.schema = current.database === '' ? '' : defaultSchema(catalog, current.database)
    if (readable()) void read(true)
  }

  function chooseDatabase(database: string): void {
    scope.value.database = database
    scope.value.schema = defaultSchema(store.catalog(scope.value.connectionId), database)
    if (readable()) void read(false)
  }

  function chooseSchema(schema: string): void {
    scope.value.schema = schema
    if (readable()) void read(false)
  }

  function resolveReadError(): void {
    if (error.value?.needsPassword) store.openConnectionDialog(scope.value.connectionId, 'password')
    else void read(true)
  }

  function reset(): void {
    scope.value = emptyScope()
    reading.cancel()
    error.value = null
  }

  // A side whose record was saved again after a password prompt reads again; a
  // side whose connection is gone is emptied.
  watch(connection, (record, previous) => {
    if (scope.value.connectionId === '') return
    if (!record) {
      scope.value = emptyScope()
      error.value = null
      return
    }
    if (previous && record !== previous && record.id === previous.id && error.value?.needsPassword) {
      if (readable()) void read(true)
    }
  })

  return {
    scope,
    error,
    reading: reading.loading,
    connection,
    databaseOptions,
    schemaOptions,
    tables,
    known,
    text,
    read,
    chooseConnection,
    chooseDatabase,
    chooseSchema,
    resolveReadError,
    reset,
  }
}

export type ScopeSide = ReturnType<typeof useScopeSide>
