#pragma once

class LogCollector;

/*  The three work steps of the workflow, each run on the collector thread inside its
    state's enter, after the busy screen. Each ends by posting exactly one event::Done.
*/

/** Switches on the debug log and the crash dumps. */
void runEnableLoggingStep (LogCollector& collector);

/** Writes the system report and registers it and the product's files for the zip. */
void runCollectInformationStep (LogCollector& collector);

/** Writes the registered files into the zip. */
void runExportStep (LogCollector& collector);
