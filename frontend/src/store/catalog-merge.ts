import type { Connection, DbDatabase, DbSchema, DbTable } from '@/api/records'
import { deepCopy } from '@/lib/values'

/** What the cache gives for a connection that has no cached catalog: its database names, without schemas. */
export function catalogFromNames(connection: Connection | undefined): DbDatabase[] {
  if (!connection) return []
  return (connection.databases ?? []).map((name) => ({ name, schemas: [] }))
}

function mergeTables(cached: DbTable[], answered: DbTable[]): DbTable[] {
  return answered.map((table) => {
    const kept = cached.find(
      (old) => old.name === table.name && old.kind === table.kind && (old.columns?.length ?? 0) > 0,
    )
    // A table already read with its columns stays; only its comment follows the catalog.
    return kept ? { ...kept, comment: table.comment } : table
  })
}

function mergeSchema(cached: DbSchema, answered: DbSchema, requested: boolean): DbSchema {
  const answeredTables = answered.tables ?? []
  // A catalog answer that lists a schema without tables says nothing about
  // them, unless that schema was the one asked for.
  if (answeredTables.length === 0 && !requested) return cached
  return { ...answered, tables: mergeTables(cached.tables ?? [], answeredTables) }
}

/**
 * Merges a catalog answer into the cached list: new databases and schemas are
 * appended, answered schemas replace cached ones when they list tables or were
 * requested, and everything else stays as it was.
 */
export function mergeCatalog(
  cached: DbDatabase[],
  answered: DbDatabase[],
  requestedDatabase?: string,
  requestedSchema?: string,
): DbDatabase[] {
  const merged = deepCopy(cached)
  for (const database of answered ?? []) {
    const current = merged.find((entry) => entry.name === database.name)
    if (!current) {
      merged.push(database)
      continue
    }
    const schemas = current.schemas ?? []
    for (const schema of database.schemas ?? []) {
      const index = schemas.findIndex((entry) => entry.name === schema.name)
      if (index < 0) {
        schemas.push(schema)
        continue
      }
      const requested =
        requestedSchema === schema.name && (requestedDatabase === undefined || requestedDatabase === database.name)
      schemas[index] = mergeSchema(schemas[index]!, schema, requested)
    }
    current.schemas = schemas
  }
  return merged
}
