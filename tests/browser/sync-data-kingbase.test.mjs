// A live data sync on PostgreSQL (standing for KingbaseES), in the light theme.
import { dataSync, postgres } from './sync-data.mjs'

export default (ctx) => dataSync(ctx, 'light', postgres())
