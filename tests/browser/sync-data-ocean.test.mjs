// A live data sync on MariaDB (standing for OceanBase), in the dark theme.
import { dataSync, mariadb } from './sync-data.mjs'

export default (ctx) => dataSync(ctx, 'dark', mariadb())
