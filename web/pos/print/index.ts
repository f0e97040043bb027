export { print_receipt, set_receipt_settings, get_receipt_settings } from './print_receipt';
export {
  ORDER_LABEL_PATTERN,
  build_receipt_document,
  paper_width,
  split_order_note,
  strip_option_suffix,
  type PrintOptions,
  type PrintRecord,
  type PrintShop,
} from './receipt_document';
