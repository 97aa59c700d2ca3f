// The records of the HTTP interface, as the server writes them.

export type Engine = 'OceanBase' | 'KingbaseES' | 'openGauss'

export type Role = 'admin' | 'operator' | 'viewer'

export type SyncKind = 'structure' | 'data'

/** The error answer of every refusal. */
export interface ErrorAnswer {
  code: string
  message: string
  retryable: boolean
}

export interface Identity {
  username: string
  role: Role
}

export interface SessionAnswer {
  authenticated: boolean
  identity?: Identity
}

export interface Connection {
  id: string
  name: string
  engine: Engine
  host: string
  port: number
  username: string
  databases: string[]
  defaultDatabase?: string
  version: string
  mode: string
  connectionString?: string
}

/** POST /connection-tests. */
export interface ConnectionTestAnswer {
  database: string
  databases: string[] | null
  mode: string
  schema: string
  version: string
}

export interface Scope {
  connectionId: string
  database: string
  schema: string
}

export interface OceanChoiceType {
  members: string[]
  charset: string
  collation: string
}

export interface PGTypeDependency {
  namespace: string
  name: string
  kind: 'enum' | 'domain' | 'composite'
  array?: boolean
  labels?: string[]
  plainBase?: string
}

export interface Column {
  name: string
  type: string
  nullable: boolean
  defaultValue?: string
  comment?: string
  primaryKey?: boolean
  generated?: boolean
  identity?: string
  ownedSequence?: boolean
  oceanChoices?: OceanChoiceType
  oceanCollectionText?: boolean
  oceanCollectionFloat?: boolean
  pgType?: PGTypeDependency
  pgProtectedStorage?: string
  pgLocalType?: string
}

export interface DbIndex {
  name: string
  columns: string[]
  unique: boolean
  primary?: boolean
  partial?: boolean
}

export interface ForeignKey {
  name: string
  columns: string[]
  referencedSchema: string
  referencedTable: string
  referencedColumns: string[]
}

/** A row: column name to row wire value. */
export type Row = Record<string, unknown>

export interface DbTable {
  name: string
  comment: string
  kind: 'table' | 'view' | 'foreign-table'
  columns: Column[] | null
  indexes: DbIndex[] | null
  rows: Row[] | null
  definition?: string
  foreignKeys?: ForeignKey[]
}

/** GET /connections/{id}/table-rows. */
export interface RowsPage {
  more: boolean
  offset: number
  rows: Row[] | null
}

export interface DbSchema {
  name: string
  tables: DbTable[] | null
}

export interface DbDatabase {
  name: string
  schemas: DbSchema[] | null
}

export interface SnapshotTable extends DbTable {
  includeStructure: boolean
  includeData: boolean
  rowCount?: number
}

export interface Snapshot {
  id: string
  name: string
  packageKind?: SyncKind
  engine: string
  sourceVersion?: string
  sourceMode?: string
  connectionName: string
  database: string
  schema: string
  createdAt: string
  description?: string
  tables: SnapshotTable[] | null
}

export interface RuleMapping {
  id: string
  sourceType: string
  condition: string
  targetType: string
  parameters: 'fixed' | 'inherit'
  fixedParameters?: string
  note?: string
  table?: string
  column?: string
}

export interface BuiltInTypePolicy {
  sourceType: string
  targetTypes?: string[]
  note: string
}

export interface RuleSet {
  id: string
  name: string
  sourceEngine: string
  targetEngine: string
  builtIn: boolean
  sourceVersion: string
  targetVersion: string
  mode: string
  description?: string
  mappings: RuleMapping[] | null
  commonTypePolicies?: BuiltInTypePolicy[]
}

export interface TableResult {
  table: string
  writeMode?: WriteMode
  preservedFields?: string[]
  unmatchedSourceRows?: number
  rowsCleared?: number
  status: 'applied' | 'skipped' | 'failed'
  message: string
  inserts: number
  updates: number
  structure: boolean
}

export interface SyncRecord {
  id: string
  actor?: string
  verifiedBy?: string
  label: string
  kind?: SyncKind
  source: string
  target: string
  createdAt: string
  status: 'success' | 'partial' | 'failed' | 'cancelled'
  applied: number
  skipped: number
  rowsCleared?: number
  rowsInserted: number
  rowsUpdated: number
  results: TableResult[] | null
  ruleName?: string
  sourceCapturedAt?: string
}

/** GET /workspace. */
export interface WorkspaceView {
  connections: Connection[]
  history: SyncRecord[]
  identity: Identity
  ruleSets: RuleSet[]
}

export type TaskKind =
  | 'compare_structure'
  | 'compare_data'
  | 'apply_plan'
  | 'verify_plan'
  | 'export_package'
  | 'validate_package'
  | 'download_update'

export type TaskStatus =
  | 'queued'
  | 'running'
  | 'stop_requested'
  | 'succeeded'
  | 'failed'
  | 'cancelled'
  | 'partially_applied'
  | 'verification_required'

/** A task as the task routes and the task-event stream show it. */
export interface Task<R = unknown> {
  id: string
  kind: TaskKind
  actor?: string
  status: TaskStatus
  phase: string
  current?: string
  completed: number
  total: number
  message?: string
  createdAt: string
  updatedAt: string
  version: number
  result?: R
}

export type WriteMode = 'insert' | 'upsert' | 'truncate-insert'

/** The body of POST /tasks without its request identifier, which the task client adds. */
export interface TaskRequest {
  kind: TaskKind
  syncKind: SyncKind | ''
  name?: string
  description?: string
  uploadId?: string
  snapshotId?: string
  planId?: string
  originalTaskId?: string
  source: Scope
  /** Left out by the tasks that have no target, such as a package export. */
  target?: Scope
  tables: string[] | null
  writeModes?: Record<string, WriteMode>
  preserveLocalFields?: Record<string, boolean>
  structureColumns?: Record<string, string[]>
  rule?: RuleSet
  fallback?: RuleSet
}

/** The download of a signed release carries nothing but its kind. */
export interface UpdateTaskRequest {
  kind: 'download_update'
}

/** GET /tasks. */
export interface TaskList {
  eventId: number
  tasks: Task[]
}

export interface ReleaseArtifact {
  kind: string
  os: string
  arch: string
  minOS: string
  filename: string
  path: string
  sha256: string
  size: number
}

export interface AvailableRelease {
  version: string
  sequence: number
  artifact: ReleaseArtifact
}

/** GET /updates. */
export interface UpdateStatus {
  configured: boolean
  online: boolean
  canInstall: boolean
  serverMaintenance: boolean
  currentVersion: string
  available?: AvailableRelease | null
}

/** A verified release kept by the server: the download task's result and the offline upload's answer. */
export interface StagedRelease {
  stageId: string
  version: string
  filename: string
  canInstall: boolean
}

/** GET, POST and DELETE /updates/drain. */
export interface DrainStatus {
  draining: boolean
  ready: boolean
  active: number
  verificationRequired: number
}

/** One DDL step of a structure plan. */
export interface StructureAction {
  label: string
  sql: string
  column?: string
  sequenceColumn?: string
  change?: 'add' | 'modify' | 'drop'
  optional?: boolean
  index?: string
  requiresColumns?: string[]
  characterLimit?: number
  byteLimit?: number
}

/** One row change of a data plan. */
export interface DataChange {
  key: string
  status: 'insert' | 'update'
  before?: Row
  after?: Row
}

export interface DecimalPrecisionIssue {
  table: string
  column: string
  sourceType: string
  targetType: string
  targetEngine: string
  reason: string
}

export interface TypeConversionIssue {
  table: string
  column: string
  sourceType: string
  targetEngine: string
  reason: string
}

/** One table of a plan, as the comparison task delivers it. */
export interface PlanTable {
  name: string
  source: SnapshotTable
  target?: DbTable
  desired: DbTable
  structure: StructureAction[] | null
  data: DataChange[] | null
  structureIssues: string[] | null
  structureFieldIssues?: Record<string, string>
  decimalPrecisionIssues?: DecimalPrecisionIssue[]
  typeConversionIssues?: TypeConversionIssue[]
  dataIssues: string[] | null
  /** The data plan found no target table to write: its structure must be synchronised first. */
  requiredStructure: boolean
  dataSql: string[] | null
  writeMode?: WriteMode
  /** The data statements run outside a transaction. */
  nonTransactional?: boolean
  preservableFields?: string[]
  preservedFields?: string[]
  unmatchedSourceRows?: number
}

/** The result of a comparison task. */
export interface ComparisonResult {
  planId: string
  snapshot: Snapshot
  tables: PlanTable[] | null
}

/** The result of a package validation task. */
export interface PackageValidation {
  snapshotId: string
  snapshot: Snapshot
}

export interface RuleCoverageEntry {
  sourceType: string
  sourceStatus: string
  catalogSchema?: string
}

/** GET /rules/{id}/coverage. */
export interface RuleCoverage {
  evidenceVersion?: string
  sourceEngine: string
  targetEngine: string
  entries: RuleCoverageEntry[] | null
  recommendations: RuleMapping[] | null
  commonTypes?: string[] | null
}

export interface RuleShape {
  integerDigits: number
  fractionalDigits: number
}

/** POST /rules/trial, and each example of GET /rules/{id}/examples. */
export interface RuleTrialResult {
  sourceType: string
  targetType: string
  match: string
  mapping?: RuleMapping
  basis: string
  available: boolean
  reason: string
  sourceShape?: RuleShape
  targetShape?: RuleShape
}

export interface RuleExampleGroup {
  sourceType: string
  examples: RuleTrialResult[] | null
}

/** GET /rules/{id}/examples. */
export interface RuleExamples {
  groups?: RuleExampleGroup[] | null
}

export interface TypePair {
  sourceType: string
  targetType: string
}

/** The body of POST /rules/learning-baseline. */
export interface LearningBaselineRequest {
  sourceEngine: string
  targetEngine: string
  sourceVersion: string
  targetVersion: string
  sourceMode: string
  targetMode: string
  pairs: TypePair[]
}

/** One answer of POST /rules/learning-baseline, in the order of the pairs asked. */
export interface LearningTypeAssessment {
  sourceType: string
  targetType: string
  covered: boolean
  defaultTarget?: string
  sourceKey?: string
  targetKey?: string
  issue?: string
}
