// The controller program PROGRAMZANDRIX: its record, every field in
// declaration order.
//
// Every variable is a value cell; an array is one cell with one flags byte
// after all its elements, so forcing and the retained bit apply to the whole
// array. Arrays are indexed from 1 in the program; element 1 is value[0].
#pragma once

#include "iec_library/ton.h"
#include "runtime/cell.h"

struct PROGRAMZANDRIX {
    // Process cells: the host drives the inputs and watches the outputs.
    plc::Cell<IEC_BOOL> OUT_00;
    plc::Cell<IEC_BOOL> OUT_01;
    plc::Cell<IEC_BOOL> OUT_02;
    plc::Cell<IEC_BOOL> OUT_03;
    plc::Cell<IEC_BOOL> IN_00;
    plc::Cell<IEC_BOOL> IN_01;
    plc::Cell<IEC_BOOL> IN_02;
    plc::Cell<IEC_BOOL> IN_03;
    plc::Cell<IEC_BOOL> IN_04;
    plc::Cell<IEC_BOOL> IN_05;
    plc::Cell<IEC_BOOL> IN_06;
    plc::Cell<IEC_BOOL> IN_07;
    plc::Cell<IEC_BOOL> IN_08;
    plc::Cell<IEC_BOOL> IN_09;
    plc::Cell<IEC_BOOL> IN_10;
    plc::Cell<IEC_BOOL> IN_11;
    plc::Cell<IEC_BOOL> IN_12;
    plc::Cell<IEC_BOOL> IN_13;
    plc::Cell<IEC_BOOL> IN4_21;
    plc::Cell<IEC_BOOL> IN4_22;
    plc::Cell<IEC_BOOL> IN4_23;
    plc::Cell<IEC_BOOL> IN4_24;
    plc::Cell<IEC_BOOL> OUT_04;
    plc::Cell<IEC_BOOL> IN4_25;
    plc::Cell<IEC_BOOL> IN_14;
    plc::Cell<IEC_BOOL> IN_15;
    plc::Cell<IEC_BOOL> OUT_05;
    plc::Cell<IEC_BOOL> IN4_26;
    plc::Cell<IEC_BOOL> IN_16;
    plc::Cell<IEC_BOOL> IN_17;
    plc::Cell<IEC_BOOL> OUT_06;
    plc::Cell<IEC_BOOL> IN4_27;
    plc::Cell<IEC_BOOL> IN_18;
    plc::Cell<IEC_BOOL> IN_19;
    plc::Cell<IEC_BOOL> IN_20;
    plc::Cell<IEC_BOOL> IN4_28;

    // Working cells and the weight table.
    plc::Cell<IEC_BYTE> MODE;
    plc::Cell<IEC_DWORD> INPUT_WORD;
    plc::ArrayCell<IEC_BOOL, 32> INPUT_BITS;
    plc::Cell<IEC_WORD> OUTPUT_WORD;
    plc::ArrayCell<IEC_BOOL, 13> OUTPUT_BITS;
    plc::Cell<IEC_REAL> OUTPUT_REST;
    plc::Cell<IEC_DWORD> STATE;
    plc::ArrayCell<IEC_DWORD, 32> BIT_WEIGHT;

    // The transition and output tables of the three modes.
    plc::ArrayCell<IEC_DWORD, 10> MODE1_IN_VALUE;
    plc::ArrayCell<IEC_DWORD, 10> MODE1_IN_MASK;
    plc::ArrayCell<IEC_BYTE, 10> MODE1_REQ_STATE;
    plc::ArrayCell<IEC_BYTE, 10> MODE1_NEXT_STATE;
    plc::ArrayCell<IEC_WORD, 7> MODE1_OUT_VALUE;
    plc::ArrayCell<IEC_WORD, 7> MODE1_OUT_MASK;
    plc::ArrayCell<IEC_DWORD, 56> MODE2_IN_VALUE;
    plc::ArrayCell<IEC_DWORD, 56> MODE2_IN_MASK;
    plc::ArrayCell<IEC_DWORD, 56> MODE2_REQ_STATE;
    plc::ArrayCell<IEC_DWORD, 56> MODE2_NEXT_STATE;
    plc::ArrayCell<IEC_WORD, 31> MODE2_OUT_VALUE;
    plc::ArrayCell<IEC_WORD, 31> MODE2_OUT_MASK;
    plc::ArrayCell<IEC_DWORD, 35> MODE4_IN_VALUE;
    plc::ArrayCell<IEC_DWORD, 35> MODE4_IN_MASK;
    plc::ArrayCell<IEC_DWORD, 35> MODE4_REQ_STATE;
    plc::ArrayCell<IEC_DWORD, 35> MODE4_NEXT_STATE;
    plc::ArrayCell<IEC_WORD, 22> MODE4_OUT_VALUE;
    plc::ArrayCell<IEC_WORD, 22> MODE4_OUT_MASK;

    // Loop indices.
    plc::Cell<IEC_INT> IDX_WEIGHT;
    plc::Cell<IEC_INT> IDX_PACK;
    plc::Cell<IEC_INT> IDX_ROW;
    plc::Cell<IEC_INT> IDX_OUT;
    plc::Cell<IEC_INT> IDX_UNPACK;

    // Timer coupling cells and presets, in the order of output bits 7 to 12.
    plc::Cell<IEC_BOOL> OUT_07;
    plc::Cell<IEC_BOOL> TMR1_START;
    plc::Cell<IEC_BOOL> TMR1_DONE;
    plc::Cell<IEC_BOOL> TMR2_START;
    plc::Cell<IEC_BOOL> TMR2_DONE;
    plc::Cell<IEC_BOOL> TMR4_START;
    plc::Cell<IEC_BOOL> TMR4_DONE;
    plc::Cell<IEC_BOOL> TMR3_START;
    plc::Cell<IEC_BOOL> TMR3_DONE;
    plc::Cell<IEC_BOOL> TMR5_START;
    plc::Cell<IEC_BOOL> TMR5_DONE;
    plc::Cell<IEC_TIME> TMR1_PRESET;
    plc::Cell<IEC_TIME> TMR2_PRESET;
    plc::Cell<IEC_TIME> TMR4_PRESET;
    plc::Cell<IEC_TIME> TMR3_PRESET;
    plc::Cell<IEC_TIME> TMR5_PRESET;

    // The five on-delay timers.
    TON TMR1;
    TON TMR2;
    TON TMR3;
    TON TMR4;
    TON TMR5;
};
