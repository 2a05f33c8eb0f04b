// The record-lines format as offered to callers: model, readers (text and file), the record a
// reader fills, splits, Arrow batches and the writer.
#pragma once

#include "kivo/kivol/arrow_batches.hpp"
#include "kivo/kivol/file_reader.hpp"
#include "kivo/kivol/interrupt_poll.hpp"
#include "kivo/kivol/model.hpp"
#include "kivo/kivol/reader_core.hpp"
#include "kivo/kivol/record_slots.hpp"
#include "kivo/kivol/splits.hpp"
#include "kivo/kivol/text_reader.hpp"
#include "kivo/kivol/writer.hpp"
