1SELECT "col;name" FROM `t`; SELECT 'x\';y';
