// The sentences tasks refuse, fail and report progress with, each written
// once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::sync::messages {

// Submitting, reading and stopping tasks.
inline constexpr std::string_view taskKindUnsupported = "任务类型不受支持。";
// These constants are views of string literals, which last as long as the program, so passing them
// around costs no copy and needs no owner. Code that needs a std::string, as the compare does for
// its errors, builds one explicitly.
inline constexpr std::string_view publishForbidden = "当前账号没有执行同步的权限。";
inline constexpr std::string_view structureColumnsApplyOnly = "只有执行结构同步时才能指定选中的字段。";
inline constexpr std::string_view updatesForAdmins = "软件更新由服务器管理员处理。";
inline constexpr std::string_view requestIdInvalid = "缺少有效的任务提交标识。";
inline constexpr std::string_view taskNotFound = "找不到任务。";
inline constexpr std::string_view preparingUpdate = "程序正在准备更新，请稍后重试。";
// A submission identifier stands for one set of parameters; this answers the same identifier
// arriving with different ones, while a missing identifier has its own sentence above.
inline constexpr std::string_view requestChanged = "同一提交标识对应的参数已变化。";
inline constexpr std::string_view planRequired = "缺少执行计划。";
// A plan can be started once. The way on is a new compare, which makes a plan with a new
// identifier.
inline constexpr std::string_view planAlreadyStarted = "该计划已启动，请生成新的比对计划。";
// Says that the task was not accepted at all, unlike the next sentence, which is about the result
// of a task that exists.
inline constexpr std::string_view taskNotRecorded = "任务未受理，无法保存工作区。";
// Has no closing full stop, unlike its neighbours, so a cause put after it reads as the same
// sentence.
inline constexpr std::string_view saveResultFailed = "保存任务结果失败";
inline constexpr std::string_view readResultFailed = "读取任务结果失败。";
inline constexpr std::string_view saveStopFailed = "无法保存停止请求。";
// A task whose kind has no body here.
inline constexpr std::string_view noWorkflow = "此类任务的处理流程尚未提供。";
// A task whose body stopped with an unexpected fault.
inline constexpr std::string_view taskFault = "任务处理时发生内部错误，已停止。";

// Phases and progress steps.
inline constexpr std::string_view phaseQueued = "等待执行";
inline constexpr std::string_view phaseRunning = "处理中";
// Close in meaning to the verify step further down, but this one names a phase and the other a
// progress step; they can be reworded separately.
inline constexpr std::string_view phaseVerified = "已读回核验";
// The phases a task ends in.
inline constexpr std::string_view phaseAwaitingVerification = "待核验";
inline constexpr std::string_view phaseStopped = "已停止";
inline constexpr std::string_view phaseFailed = "执行失败";
inline constexpr std::string_view phasePartiallyDone = "部分完成";
inline constexpr std::string_view phaseDone = "已完成";
inline constexpr std::string_view stepReadSourceCatalog = "读取来源目录";
inline constexpr std::string_view stepReadSourceObjects = "读取来源对象";
// The compare sends this once per source table, with the table's name, before it reads that table.
inline constexpr std::string_view stepReadTargetAndCompare = "读取目标并比对";
// Sent with an empty table name and both counts equal to the number of planned tables, so it reads
// as complete.
inline constexpr std::string_view stepCompared = "已完成比对";
inline constexpr std::string_view stepApplying = "正在应用";
inline constexpr std::string_view stepReadBack = "读回目标核验";
inline constexpr std::string_view stepApplyEnded = "执行结束";
inline constexpr std::string_view stepVerifyTarget = "核验目标";
inline constexpr std::string_view stepVerified = "核验完成";
inline constexpr std::string_view stepValidatePackage = "校验版本包";
inline constexpr std::string_view stepPackageValidated = "版本包已校验";
inline constexpr std::string_view stepPackAndReadBack = "打包并读回核验";
inline constexpr std::string_view stepPackageMade = "已生成版本包";

// Scopes and capture.
inline constexpr std::string_view invalidScope = "请指定有效的连接、数据库和 Schema。";
inline constexpr std::string_view noSelection = "请选择需要比对或采集数据的表。";
// The limit is spelled out in the text, not taken from a constant, so a change to the limit has to
// be made here as well.
inline constexpr std::string_view rowBudgetExceeded = "所选范围超过单次采集 100000 行，请分批选择。";
inline constexpr std::string_view selectionNotMet = "有来源对象不存在或不支持当前任务，请重新选择。";
inline constexpr std::string_view offlineUnusable = "离线快照不可用，请重新打开文件。";
inline constexpr std::string_view offlineNoContent = "离线文件不包含当前操作所需的内容。";
// The offline counterpart of the general "nothing selected" sentence above, which also speaks of
// capturing rows.
inline constexpr std::string_view offlineNoSelection = "请选择需要比对的数据表。";
inline constexpr std::string_view offlineSelectionNotMet = "部分所选对象未从离线文件采集，请重新选择。";
inline constexpr std::string_view targetTooLarge = "目标表超过当前比对行数限制。";
// The result is a string of its own, so the argument need only live during the call: "prod" gives
// "prod · 数据库快照".
inline std::string databaseSnapshotName(std::string_view connection) {
  return std::string(connection).append(" · 数据库快照");
}
// The database's classified reason follows.
inline std::string snapshotNotBegun(std::string_view reason) {
  // The text ends in a colon and a space, so the reason must come without leading punctuation.
  return std::string("无法为所选表建立一致性快照: ").append(reason);
}

// Compare.
inline constexpr std::string_view ruleChanged = "规则集已变化或不可用，请重新选择后比对。";
// Covers two conditions at once, that the table is selected and that it is updated by primary key;
// the compare sends it when either might be the cause.
inline constexpr std::string_view preservationSelectedOnly = "保留目标字段仅适用于选中表的按主键更新。";
// The compare uses this for a live source only, when connection scope and schema both equal the
// target's.
inline constexpr std::string_view sameScope = "来源和目标是同一个数据库范围。";
// The database's classified reason follows.
inline constexpr std::string_view incomingForeignKeysUnchecked = "无法检查引用目标表的外键。";

// Apply and verify.
// A plan that cannot be loaded: missing, unreadable, of another owner or
// with an invalid identifier alike.
inline constexpr std::string_view planMissing = "执行计划不存在，请重新比对。";
inline constexpr std::string_view previewExpired = "预览计划已过期，请重新比对。";
// Separate from the compare's own sentence about a changed rule set: that one asks for a new
// choice of rule, this one for a new compare.
inline constexpr std::string_view ruleSetChanged = "规则集已变化，请重新比对。";
inline constexpr std::string_view chooseTables = "请选择此计划中要执行的表。";
inline constexpr std::string_view structureColumnsOnly = "只能选择本次结构同步表中的字段。";
inline constexpr std::string_view targetConnectionChanged = "目标连接已变更，请重新比对。";
// Waiting for verification blocks a target just as a running task does, in line with the rule
// declared for reserveTarget.
inline constexpr std::string_view targetBusy = "该目标库有任务正在执行或待核验。";
// Tables are ordered with the referenced ones first. If A refers to B and B to A no such order
// exists, so the user is asked to split the selection.
inline constexpr std::string_view foreignKeyCycle = "目标表存在循环外键关系，请分批处理。";
// For updates that kept chosen target fields; the next sentence is the plain form. Both claim a
// read-back, so they fit only once the table has been read again.
inline constexpr std::string_view appliedPreserving = "已更新目标库已有记录，保留指定字段并读回核验";
inline constexpr std::string_view applied = "已应用并读回核验";
// For tables that were skipped after a stop or a failure: it says that nothing was attempted,
// which a failure text would not.
inline constexpr std::string_view notRun = "未执行";
inline constexpr std::string_view stoppedOnRequest = "已按请求停止";
// In front of the failure of a table whose write may have happened.
inline constexpr std::string_view uncertainPrefix = "待核验 · ";
inline constexpr std::string_view saveReceiptFailed = "保存同步回执失败。";
// Unlike the receipt failure above, this sends the user to check the target first, because the
// database may already differ from what was stored.
inline constexpr std::string_view saveCheckpointFailed = "保存检查点失败，请核验目标后继续。";
inline constexpr std::string_view verificationTaskMissing = "找不到待核验的任务。";
inline constexpr std::string_view intentUnreadable = "恢复记录无法读取。";
inline constexpr std::string_view recoveryTargetChanged = "恢复时的目标连接已变更。";
inline constexpr std::string_view verificationTableMissing = "找不到待核验的表。";
// Verification has two known states to match, the one before the write and the planned one. A
// target that equals neither stays pending rather than being called done or failed.
inline constexpr std::string_view targetStateUnknown = "目标状态与写入前或计划结果均不同，保留待核验。";
// The other clear outcome: the target still equals its state before the write, so the change did
// not take effect.
inline constexpr std::string_view targetKeptBefore = "已读回并确认目标保持写入前状态。";
// The table name opens the sentence, unquoted: "orders" gives "orders 的变更仍需处理，请重新选择。"
inline std::string changesPending(std::string_view table) {
  return std::string(table).append(" 的变更仍需处理，请重新选择。");
}

// Writing one table.
// A statement that touched other rows than the preview promised.
inline constexpr std::string_view affectedMismatch = "数据库影响行数与预览不一致。";
inline constexpr std::string_view queryNotBoolean = "查询未返回布尔值";
inline constexpr std::string_view targetNotReadBack = "目标表未读回。";
inline constexpr std::string_view optionalChangesUncheckable = "当前目标库无法在事务中核对所选字段变更。";
// These take the database's classified reason after them.
inline constexpr std::string_view lockForColumnsFailed = "无法锁定目标表以核对所选字段。";
inline constexpr std::string_view tableKindUncheckable = "无法核对目标表类型。";
inline constexpr std::string_view preservedTargetUncheckable = "无法锁定并核对保留字段的目标表。";
inline constexpr std::string_view protectedEnvironmentUncheckable = "无法重新核对目标密态列环境。";
inline constexpr std::string_view sparseEnvironmentUncheckable = "无法重新核对目标稀疏向量环境。";
// Ends in a full stop, so a reason added after it starts a sentence of its own. The column name
// stands unquoted between spaces.
inline std::string columnDependentsUncheckable(std::string_view column) {
  return std::string("无法核对字段 ").append(column).append(" 的依赖。");
}
inline std::string columnLengthsUncheckable(std::string_view column) {
  return std::string("无法核对字段 ").append(column).append(" 的已有数据长度。");
}
// One text for several causes: partitions, inheritance, row access policies or an object that is
// no ordinary table. It does not say which one applied.
inline constexpr std::string_view tableNotPlain =
    "目标表有分区、继承或行访问策略，或不是普通表，请在目标库核对后处理。";
// Joins two cases, a column that has changed and one that other objects still use; both forbid
// dropping it.
inline std::string columnInUse(std::string_view column) {
  return std::string("字段 ").append(column).append(" 已变化或仍被其他数据库对象使用，无法删除。");
}
// The limit is the proposed new length, printed without digit grouping: "name" and 20 give "字段
// name 有数据超过拟采用的长度 20，无法缩短。"
inline std::string columnTooLong(std::string_view column, std::int64_t limit) {
  return std::string("字段 ")
      .append(column)
      .append(" 有数据超过拟采用的长度 ")
      .append(std::to_string(limit))
      .append("，无法缩短。");
}
// Means that the plan holds no preview result for the reference. The compare leaves out references
// the target did not verify, so a check that failed back then can end here too.
inline std::string referencePreviewMissing(std::string_view schema, std::string_view name) {
  return std::string("缺少目录引用 ").append(schema).append(".").append(name).append(" 的预览核验结果，请重新比对");
}
// The check's own failure follows.
inline std::string referenceUnverifiable(std::string_view schema, std::string_view name) {
  // Here the check before the write failed, rather than the preview being absent. Schema and name
  // are joined by a dot without quoting.
  return std::string("目录引用 ").append(schema).append(".").append(name).append(" 无法在执行前核验，请重新比对。");
}
inline constexpr std::string_view nothingToRun = "此表没有可执行的操作。";
inline constexpr std::string_view preservationNeedsTransaction = "保留目标字段需要在同一事务内执行并读回。";
inline constexpr std::string_view preservedTargetChanged =
    "目标表定义或数据库环境已变化，无法确认保留字段，请重新比对。";
inline constexpr std::string_view targetEnvironmentChanged = "目标数据库版本或兼容模式已变化，请重新比对。";
// The compare may have found no incoming foreign key and one may have been added since, so a plan
// that empties the table needs a new compare.
inline constexpr std::string_view targetReferenced = "目标表被外键引用，无法清空，请重新比对。";
inline constexpr std::string_view targetChangedSincePreview = "目标在预览后发生变化，请重新比对。";
// The recovery record is meant to exist before the write; without it an interrupted write could
// not be settled afterwards.
inline constexpr std::string_view intentNotSaved = "无法保存写入前的恢复记录。";
// The write's failure follows.
inline constexpr std::string_view outcomeUncertain = "目标操作结果待核验。";
inline constexpr std::string_view statementsUnreported = "数据库未报告全部语句的执行结果。";
inline constexpr std::string_view columnOutcomeUncertain = "目标字段操作结果待核验，请重新读取目标库。";
// A missing answer to a commit is not a rollback: the database may have committed before the reply
// was lost. Only reading the target again can tell.
inline constexpr std::string_view commitUncertain = "未收到明确的提交结果，请重新读回目标库。";

// Package tasks.
inline constexpr std::string_view uploadMissing = "找不到已上传的版本包。";
inline constexpr std::string_view uploadUnreadable = "无法读取已上传的版本包。";
inline constexpr std::string_view uploadSizeUnreadable = "读取已上传的版本包大小失败。";
inline constexpr std::string_view packageKindMismatch = "版本包类型与当前同步任务不一致。";
inline constexpr std::string_view saveOfflineSnapshotFailed = "保存离线快照失败";
inline constexpr std::string_view exportRequestIncomplete = "请选择导出对象并填写版本名称。";
inline constexpr std::string_view createPackageFailed = "创建版本包文件失败。";
inline constexpr std::string_view packageSizeUnreadable = "读取版本包文件大小失败。";
inline constexpr std::string_view packageReadBackFailed = "生成包读回失败";
inline constexpr std::string_view savePackageFailed = "保存版本包文件失败。";
inline constexpr std::string_view registerPackageFailed = "登记版本包失败";

// The package format.
inline constexpr std::string_view unpackedTooLargeToExport = "版本包解包后超过 64 MiB，请分批导出";
// The size limits are written into several sentences: 30 MiB packed and 64 MiB unpacked both here
// for export and below for reading, and 8 MiB for a row in two places. A changed limit has to be
// changed in each.
inline constexpr std::string_view packedTooLargeToExport = "压缩后的版本包超过 30 MiB，请分批导出";
inline constexpr std::string_view tooManyEntries = "版本包含有过多条目";
inline constexpr std::string_view rowTooLargeToExport = "单行数据超过 8 MiB";
inline constexpr std::string_view compressEntryFailed = "压缩版本包条目失败";
inline constexpr std::string_view entryUnreadable = "条目内容无法解压或校验失败";
inline constexpr std::string_view jsonEntryTrailing = "JSON 条目包含多余内容";
inline constexpr std::string_view rowMalformed = "数据行格式不正确";
// Compares the rows actually read with the number the manifest declares.
inline constexpr std::string_view rowCountMismatch = "数据行数与清单不一致";
inline constexpr std::string_view rowTooLarge = "数据行超过 8 MiB";
inline constexpr std::string_view entryCountInvalid = "版本包条目数量无效";
inline constexpr std::string_view entryNameInvalid = "版本包含有无效条目";
// Joins a repeated entry name with an entry that is not a regular file, such as a directory or
// link.
inline constexpr std::string_view entryDuplicateOrIrregular = "版本包条目重复或不是普通文件";
inline constexpr std::string_view packageUnreadable = "无法读取 Velk 版本包";
inline constexpr std::string_view unpackedTooLarge = "版本包解包后超过 64 MiB";
inline constexpr std::string_view formatInvalid = "版本包格式、版本或清单条目无效";
inline constexpr std::string_view digestMissing = "版本包缺少有效的文件摘要";
inline constexpr std::string_view structureMissing = "版本包缺少有效的表结构";
inline constexpr std::string_view dataManifestIncomplete = "版本包的数据清单不完整";
// Manifest and table structure each carry digests, and this reports that the two disagree, not
// that a file fails its own digest.
inline constexpr std::string_view summariesDisagree = "版本包清单和表结构的摘要不一致";
inline constexpr std::string_view dataFileInvalid = "版本包的数据文件无效或重复引用";
inline constexpr std::string_view undeclaredContent = "版本包含有未声明的内容";
inline constexpr std::string_view manifestIncomplete = "版本包清单信息不完整";
inline constexpr std::string_view capturedAtInvalid = "版本包的采集时间无效";
inline constexpr std::string_view tableCountInvalid = "版本包的对象数量不在允许范围内";
inline constexpr std::string_view packageKindInvalid = "版本包类型无效";
inline constexpr std::string_view kindContentMismatch = "版本包类型与文件内容不一致";
// One sentence for both ends of the size check, an empty package and one above the limit.
inline constexpr std::string_view emptyOrTooLarge = "版本包为空或超过 30 MiB";
inline constexpr std::string_view readFileFailed = "读取文件失败";
inline constexpr std::string_view writeFileFailed = "写入文件失败";
// The entry's own failure follows.
inline std::string entryInvalid(std::string_view entry, std::string_view cause) {
  // The cause follows a full-width colon without a space, so the causes that lack a full stop fit
  // best: "a.json" with the trailing-content text gives "版本包条目 a.json 无效：JSON 条目包含多余内容".
  return std::string("版本包条目 ").append(entry).append(" 无效：").append(cause);
}
inline std::string entryMissing(std::string_view entry) { return std::string("版本包缺少条目 ").append(entry); }
inline std::string entryUnopenable(std::string_view entry) { return std::string("无法打开版本包条目 ").append(entry); }
inline std::string entrySizeInvalid(std::string_view entry) {
  return std::string("版本包条目 ").append(entry).append(" 的大小无效");
}
// Names the entry whose content does not match its SHA-256 digest, so one damaged file can be told
// from the others.
inline std::string fileDigestMismatch(std::string_view entry) {
  return std::string("版本包文件 ").append(entry).append(" 的 SHA-256 校验失败");
}
// The names come quoted.
inline std::string objectInvalid(std::string_view object) {
  return std::string("版本包对象 ").append(object).append(" 的定义无效");
}
inline std::string tableColumnInvalid(std::string_view table) {
  return std::string("版本包表 ").append(table).append(" 含无效字段定义");
}
inline std::string tableRowInvalid(std::string_view table) {
  return std::string("版本包表 ").append(table).append(" 的数据行格式无效");
}
// Takes the table first and the column second; both are plain string views, so swapped arguments
// would compile and only show in the text.
inline std::string tableUndeclaredColumn(std::string_view table, std::string_view column) {
  return std::string("版本包表 ").append(table).append(" 的数据包含未声明字段 ").append(column);
}

}  // namespace velk::sync::messages
