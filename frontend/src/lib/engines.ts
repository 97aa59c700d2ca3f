import type { Engine } from '@/api/records'

/** The engines, in the order every list offers them. */
export const engines: readonly Engine[] = ['OceanBase', 'KingbaseES', 'openGauss']

export interface EngineDefaults {
  port: number
  version: string
  mode: string
}

/** What a new connection form starts with. */
export const engineDefaults: Record<Engine, EngineDefaults> = {
  OceanBase: { port: 2881, version: '4.6.0.1', mode: 'MySQL 兼容' },
  KingbaseES: { port: 54321, version: 'V008R030C011', mode: 'MySQL 语义' },
  openGauss: { port: 5432, version: '7.0.0 LTS', mode: 'B 模式' },
}
