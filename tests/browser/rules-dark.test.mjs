import { rulesPageTest } from './rules-page.mjs'

export default (ctx) => rulesPageTest(ctx, 'dark')
