// The record-lines format: model, readers (text and file), record building and writer.
#pragma once

#include "kivol/arrow_batches.hpp"
#include "kivol/file_reader.hpp"
#include "kivol/interrupt_poll.hpp"
#include "kivol/model.hpp"
#include "kivol/reader_core.hpp"
#include "kivol/record_builder.hpp"
#include "kivol/record_slots.hpp"
#include "kivol/splits.hpp"
#include "kivol/text_reader.hpp"
#include "kivol/writer.hpp"
